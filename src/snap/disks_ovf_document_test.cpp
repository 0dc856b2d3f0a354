/*
 * Checks BuildDisksOvfDocument against exact expected text and ParseDisksOvfDocument against many
 * hand-written bodies. Build is the shared helper: it records a failed build without stopping, so
 * the failure also shows up as a mismatch with an empty document. Text cases round-trip one string
 * as both machine name and sole text. Parse cases start the output list as {"held"} to show that
 * texts are appended, and that the list is kept when parsing fails. Depth cases spell one level in
 * several awkward ways and check the limit exactly at kMaxDisksOvfDepth and one level past it.
 */
#include "disks_ovf_document.h"

#include "test_case_name.h"
#include "test_thread_stack.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <list>
#include <ostream>
#include <string>

namespace {

// The exact declaration and line feed the builder puts before the tree; parse tests prepend it
// too, so their documents start as built ones do.
const std::string kDocDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions returning
// void; a failed build returns the still-empty document.
std::string Build(const std::list<std::string>& texts, const std::string& vmName)
{
    std::string document;
    std::string error;
    EXPECT_TRUE(BuildDisksOvfDocument(texts, vmName, document, error)) << error;
    return document;
}

// With no texts the count is written as 0 and no Ovfs element appears at all.
TEST(DisksOvfDocumentTest, TheEmptyListGivesTheGoldenDocument)
{
    EXPECT_EQ(Build({}, "DefaultVmName"),
              kDocDeclaration + "<disksOvf><machine>DefaultVmName</machine><noOfDisks>0</noOfDisks></disksOvf>");
}

// The disk descriptions of the create procedure are JSON texts.
TEST(DisksOvfDocumentTest, JsonQuotesBecomeEntitiesAndLineFeedsStay)
{
    const std::string json = "{\"disk_id\":\"6a1c2b9e\",\"disk_name\":\"sda\",\"disk_size\":\"10\"}\n";
    // Two texts give count 2; every double quote becomes &quot; while the trailing line feed is
    // kept literally inside its buf.
    EXPECT_EQ(Build({json, "second"}, "DefaultVmName"),
              kDocDeclaration +
                  "<disksOvf><machine>DefaultVmName</machine><noOfDisks>2</noOfDisks><Ovfs>"
                  "<buf>{&quot;disk_id&quot;:&quot;6a1c2b9e&quot;,&quot;disk_name&quot;:&quot;sda&quot;,"
                  "&quot;disk_size&quot;:&quot;10&quot;}\n</buf><buf>second</buf></Ovfs></disksOvf>");
}

// One string checked both as the escaped element it becomes and as the value read back.
struct TextCase {
    const char* label;
    std::string text;
    // The whole buf element, tags included, because an empty text is written self-closed as
    // <buf/>.
    std::string stored;  // as the element text appears in the document
};

// gtest prints a parameter through this, so a failing case is named by its label rather than by
// its bytes.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.label;
}

const TextCase kTextCases[] = {
    {"markup characters", "<>&\"'", "<buf>&lt;&gt;&amp;&quot;&apos;</buf>"},
    {"blanks only", "   ", "<buf>&#32;  </buf>"},
    {"empty", "", "<buf/>"},
    {"line feed", "a\nb", "<buf>a\nb</buf>"},
    {"plain", "disk", "<buf>disk</buf>"},
};

class DisksOvfTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(DisksOvfTextTest, StoredWithEntitiesAndReadBackUnchanged)
{
    const TextCase& c = GetParam();
    // The text is also the machine name, so one document checks the escaping of both elements.
    const std::string document = Build({c.text}, c.text);
    // Searching for the whole Ovfs element pins the exact stored form, not just a fragment of it.
    EXPECT_NE(document.find("<Ovfs>" + c.stored + "</Ovfs>"), std::string::npos) << document;

    std::list<std::string> texts;
    // A non-empty starting value shows the parse overwrites the name rather than appending to it.
    std::string vmName = "before";
    std::string error;
    ASSERT_TRUE(ParseDisksOvfDocument(document, texts, vmName, error)) << error;
    EXPECT_EQ(texts, std::list<std::string>{c.text});
    EXPECT_EQ(vmName, c.text);
}

INSTANTIATE_TEST_SUITE_P(Texts, DisksOvfTextTest, ::testing::ValuesIn(kTextCases), CaseName<TextCase>);

// A body placed inside <disksOvf>, whether it parses, and the whole list expected afterwards.
struct ParseCase {
    const char* label;
    std::string body;  // inside <disksOvf>
    bool parsed;
    // "held" comes first in every case because the test starts the list with it.
    std::list<std::string> texts;  // appended after "held"
};

void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.label;
}

// `levels` elements, each inside the one before, the innermost holding `inner`.
std::string Nested(size_t levels, const std::string& inner = "", const std::string& open = "<n>")
{
    // Nested(2, "x") gives "<n><n>x</n></n>"; `open` may carry attributes, but every closing tag
    // is </n>.
    std::string text;
    for (size_t i = 0; i < levels; ++i) {
        text += open;
    }
    text += inner;
    for (size_t i = 0; i < levels; ++i) {
        text += "</n>";
    }
    return text;
}

// Ovfs is the second level; what it holds starts at the third.
const std::string kOneText = "<machine>m</machine><noOfDisks>1</noOfDisks><Ovfs>";

// Row by row, the count is never compared with the children: 5 with one buf gives one text, and
// -1, being non-zero, reads them too. The limit rows count disksOvf as level 1 and Ovfs as level
// 2. Nested(29) then fills levels 3 to 31, so <e/> sits at level 32 and is accepted, giving one
// empty text for the outer <n>. Nested(30) puts <e/> at level 33, which is refused. The last row
// hides 100 levels in CDATA, a comment and an instruction, and none of them count.
const ParseCase kParseCases[] = {
    {"count matches", "<machine>m</machine><noOfDisks>2</noOfDisks><Ovfs><buf>a</buf><buf>b</buf></Ovfs>", true,
     {"held", "a", "b"}},
    {"count larger than the texts",
     "<machine>m</machine><noOfDisks>5</noOfDisks><Ovfs><buf>a</buf></Ovfs>", true, {"held", "a"}},
    {"count smaller than the texts",
     "<machine>m</machine><noOfDisks>1</noOfDisks><Ovfs><buf>a</buf><buf>b</buf></Ovfs>", true,
     {"held", "a", "b"}},
    {"negative count is not zero",
     "<machine>m</machine><noOfDisks>-1</noOfDisks><Ovfs><buf>a</buf></Ovfs>", true, {"held", "a"}},
    {"count with sign and blanks",
     "<machine>m</machine><noOfDisks> +1 </noOfDisks><Ovfs><buf>a</buf></Ovfs>", true, {"held", "a"}},
    {"zero count ignores Ovfs",
     "<machine>m</machine><noOfDisks>0</noOfDisks><Ovfs><buf>a</buf></Ovfs>", true, {"held"}},
    {"order of elements does not matter",
     "<Ovfs><buf>a</buf></Ovfs><noOfDisks>1</noOfDisks><machine>m</machine>", true, {"held", "a"}},
    {"other children comments and attributes each add a text",
     "<machine>m</machine><noOfDisks>3</noOfDisks><Ovfs x=\"1\"><other>o</other><!--note--><buf>b</buf></Ovfs>",
     true, {"held", "", "o", "note", "b"}},
    {"count not a number", "<machine>m</machine><noOfDisks>two</noOfDisks>", false, {"held"}},
    {"count beyond 32 bits", "<machine>m</machine><noOfDisks>4294967296</noOfDisks><Ovfs/>", false, {"held"}},
    {"count without Ovfs", "<machine>m</machine><noOfDisks>1</noOfDisks>", false, {"held"}},
    {"no machine", "<noOfDisks>0</noOfDisks>", false, {"held"}},
    {"no count", "<machine>m</machine>", false, {"held"}},
    {"self-closed elements at the limit",
     kOneText + Nested(kMaxDisksOvfDepth - 3, "<e/><e x=\"1\" />") + "</Ovfs>", true, {"held", ""}},
    {"a self-closed element one level deeper",
     kOneText + Nested(kMaxDisksOvfDepth - 2, "<e/>") + "</Ovfs>", false, {"held"}},
    {"markup in comments CDATA and instructions opens no level",
     "<machine><![CDATA[" + Nested(100) + "]]></machine><!--" + Nested(100) + "--><?pi " + Nested(100) +
         "?><noOfDisks>0</noOfDisks>",
     true, {"held"}},
};

class DisksOvfParseTest : public ::testing::TestWithParam<ParseCase> {};

// Each body is wrapped in the declaration and the root element, so a row only has to state what
// lies inside the root.
TEST_P(DisksOvfParseTest, TextsAppendedAfterWhatTheListHeld)
{
    const ParseCase& c = GetParam();
    std::list<std::string> texts = {"held"};
    std::string vmName;
    std::string error;
    EXPECT_EQ(ParseDisksOvfDocument(kDocDeclaration + "<disksOvf>" + c.body + "</disksOvf>", texts, vmName, error),
              c.parsed);
    EXPECT_EQ(texts, c.texts);
    // The error is expected to be empty exactly when the parse succeeds, and to be filled exactly
    // when it fails.
    EXPECT_EQ(error.empty(), c.parsed) << error;
}

INSTANTIATE_TEST_SUITE_P(Documents, DisksOvfParseTest, ::testing::ValuesIn(kParseCases), CaseName<ParseCase>);

// A tag cut off before its '>' is a syntax error found before anything is stored, so both outputs
// keep their earlier values.
TEST(DisksOvfDocumentTest, ASyntaxErrorGivesTheReadersTextAndKeepsTheOutputs)
{
    std::list<std::string> texts = {"held"};
    std::string vmName = "before";
    std::string error;
    EXPECT_FALSE(ParseDisksOvfDocument("<disksOvf><machine>x</machine", texts, vmName, error));
    // Only a fragment of the reader's message is matched, not its full wording.
    EXPECT_NE(error.find("expected >"), std::string::npos) << error;
    EXPECT_EQ(vmName, "before");
    EXPECT_EQ(texts, std::list<std::string>{"held"});
}

// One level spelled as an opening and a closing piece, with an optional different spelling used
// only for the outermost level.
struct DeepCase {
    const char* label;
    std::string open;  // one level
    std::string close;
    std::string outerOpen;  // the outermost level, when it differs
    std::string outerClose;
};

void PrintTo(const DeepCase& c, std::ostream* os)
{
    *os << c.label;
}

// Ways to write a level that a scan looking for tags, rather than reading as
// the XML reader reads, may miss or take for something else.
const DeepCase kDeepCases[] = {
    {"plain names", "<n>", "</n>", "", ""},
    {"a single quote in every name", "<a'>", "</a'>", "", ""},
    {"a single quote in the outermost name", "<a>", "</a>", "<a'>", "</a'>"},
    {"a double quote in the outermost name", "<a>", "</a>", "<a\">", "</a\">"},
    {"a quote in an attribute name", "<n>", "</n>", "<n a'b='1'>", "</n>"},
    {"greater-than in quoted attribute values", "<n a=\"x>\" b='/>'>", "</n>", "", ""},
    {"comments holding less-than", "<n><!--<-->", "</n>", "", ""},
    {"CDATA holding a tag", "<n><![CDATA[<a>]]>", "</n>", "", ""},
    {"instructions holding a quote", "<n><?pi '?>", "</n>", "", ""},
};

// A document whose "Ovfs" holds `levels` levels of the case, so that it
// nests two more.
std::string DeepDocument(const DeepCase& c, size_t levels)
{
    // The loops start at 1, giving levels - 1 inner pairs plus the outer one, so exactly `levels`
    // levels sit inside Ovfs and the document nests levels + 2. For example, 30 gives 32, which is
    // at the limit, and 31 gives 33.
    std::string inner;
    for (size_t i = 1; i < levels; ++i) {
        inner += c.open;
    }
    for (size_t i = 1; i < levels; ++i) {
        inner += c.close;
    }
    // When outerOpen is set, only the outermost level uses it; the inner levels keep the plain
    // spelling.
    const bool outer = !c.outerOpen.empty();
    return kDocDeclaration + "<disksOvf>" + kOneText + (outer ? c.outerOpen : c.open) + inner +
           (outer ? c.outerClose : c.close) + "</Ovfs></disksOvf>";
}

// The same message is expected for every spelling, so none of them may slip through to a different
// error.
const std::string kTooDeep = "the document nests elements deeper than 32 levels";

class DisksOvfDepthTest : public ::testing::TestWithParam<DeepCase> {};

// The reader's document keeps a 64 KiB pool on the stack; 32 levels take
// little beyond that.
TEST_P(DisksOvfDepthTest, AtTheLimitReadOnAModestStack)
{
    // 30 levels plus disksOvf and Ovfs give exactly kMaxDisksOvfDepth, the deepest accepted
    // document.
    const std::string document = DeepDocument(GetParam(), kMaxDisksOvfDepth - 2);
    // 256 * 1024 is the stack size given to RunOnStack for the parse.
    RunOnStack(256 * 1024, [&] {
        std::list<std::string> texts = {"held"};
        std::string vmName;
        std::string error;
        EXPECT_TRUE(ParseDisksOvfDocument(document, texts, vmName, error)) << error;
        // "held" plus the single text of the outermost level inside Ovfs.
        EXPECT_EQ(texts.size(), 2u);
        EXPECT_EQ(vmName, "m");
    });
}

TEST_P(DisksOvfDepthTest, OneLevelDeeperRefused)
{
    std::list<std::string> texts = {"held"};
    std::string vmName = "before";
    std::string error;
    // 31 levels make 33, one past the limit.
    EXPECT_FALSE(ParseDisksOvfDocument(DeepDocument(GetParam(), kMaxDisksOvfDepth - 1), texts, vmName, error));
    EXPECT_EQ(error, kTooDeep);
    EXPECT_EQ(vmName, "before");
    EXPECT_EQ(texts, std::list<std::string>{"held"});
}

// 50,000 levels overflowed the reader's stack.
TEST_P(DisksOvfDepthTest, FiftyThousandLevelsRefusedBeforeTheyAreRead)
{
    std::list<std::string> texts = {"held"};
    std::string vmName = "before";
    std::string error;
    // Far past the limit, the parse still fails with the depth message and leaves both outputs
    // untouched, so the depth check runs before the reader.
    EXPECT_FALSE(ParseDisksOvfDocument(DeepDocument(GetParam(), 50000), texts, vmName, error));
    EXPECT_EQ(error, kTooDeep);
    EXPECT_EQ(vmName, "before");
    EXPECT_EQ(texts, std::list<std::string>{"held"});
}

INSTANTIATE_TEST_SUITE_P(Levels, DisksOvfDepthTest, ::testing::ValuesIn(kDeepCases), CaseName<DeepCase>);

// The machine name is taken before a bad count is found.
TEST(DisksOvfDocumentTest, TheMachineNameStaysReadWhenTheCountIsBad)
{
    std::list<std::string> texts;
    std::string vmName;
    std::string error;
    // The name is stored before the count's conversion fails, so it stays set even though the call
    // returns false.
    EXPECT_FALSE(ParseDisksOvfDocument("<disksOvf><machine>vm</machine><noOfDisks>x</noOfDisks></disksOvf>", texts,
                                       vmName, error));
    EXPECT_EQ(vmName, "vm");
    // The message is the conversion exception's text, passed through unchanged.
    EXPECT_EQ(error, "conversion of data to type \"i\" failed");
}

}  // namespace
