/*
 * ScanXmlNesting is checked against the rapidxml reader itself. The tests use a table of hand-made
 * documents with the depth and error offset each must give, fifty thousand random documents built
 * from pieces, the stop one level past the limit, and a million-deep document scanned on a 64 KiB
 * stack. Every table case and random document is also read by ReadNesting, and NestingDisagreement
 * must return empty. This way the written expectations are confirmed by the reader and are not
 * just stated.
 */
#include "xml_nesting.h"

#include "test_case_name.h"
#include "test_thread_stack.h"
#include "xml_nesting_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kNone = std::string::npos;

struct NestingCase {
    const char* label;
    std::string document;
    size_t depth;
    size_t error;
};

// gtest prints the label and not the document, which can hold NUL bytes.
void PrintTo(const NestingCase& c, std::ostream* os)
{
    *os << c.label;
}

// Error offsets count from the start of the document. In "<!DOCTYPEa [>]><a/>", other bang markup
// ends at the '>' at offset 12. The scan is back at level 0 at offset 13, where ']' is not '<', so
// the error is 13 and the depth is 0.
const NestingCase kNestingCases[] = {
    {"empty document", "", 0, kNone},
    {"declaration blanks and one element", "<?xml version=\"1.0\"?>\n <a/> \n", 1, kNone},
    {"several roots", "<a/><b><c></c></b>", 2, kNone},
    {"single quote in a name", "<a'><b></b></a'>", 2, kNone},
    {"double quote in a name", "<a\"><b></b></a\">", 2, kNone},
    {"less-than equals and bang in a name", "<a<b=!><c></c></x>", 2, kNone},
    {"closing names are not compared", "<a><b></c></d>", 2, kNone},
    {"greater-than in attribute values", "<a x='>' y=\"/>\"><b></b></a>", 2, kNone},
    {"quotes in attribute names", "<a x'y='1' \"z=\"2\"><b></b></a>", 2, kNone},
    {"blanks inside tags", "<a\n x = '1' ><b\t/></a >", 2, kNone},
    {"comment holding tags", "<a><!--<b><c>--></a>", 1, kNone},
    {"a comment goes on past its own opening", "<a><!--><b>--></a>", 1, kNone},
    {"CDATA holding tags", "<a><![CDATA[<b>]]<c>]]></a>", 1, kNone},
    {"instructions holding tags", "<?pi <a> ?><a><?x <b>?></a>", 1, kNone},
    {"DOCTYPE subset with nested brackets", "<!DOCTYPE a [<!ENTITY x \"[>]\"> ]><a><b></b></a>", 2, kNone},
    {"other bang markup ends at its first greater-than", "<a><!ELEMENT <b>></a>", 1, kNone},
    {"DOCTYPE without a blank is other markup", "<!DOCTYPEa [>]><a/>", 0, 13},
    {"entities in text", "<a>&lt;b&gt;<b>&amp;</b></a>", 2, kNone},
    {"a NUL byte ends the document", std::string("<a></a>\0<b><c>", 14), 1, kNone},
    {"byte order mark", "\xEF\xBB\xBF<a><b/></a>", 2, kNone},
    {"unclosed element", "<a><b>", 2, 6},
    {"unclosed attribute value", "<a x='1><b>", 0, 11},
    {"blank after less-than", "< a>", 0, 1},
    {"slash without greater-than", "<a/ >", 0, 3},
    {"attribute without equals", "<a x>", 0, 4},
    {"unquoted attribute value", "<a x=1>", 0, 5},
    {"question mark in a tag", "<a?>", 0, 2},
    {"unclosed comment", "<a><!-- x", 1, 9},
    {"text beside the root", "<a/>x", 1, 4},
    {"closing tag with an attribute", "<a></a x>", 1, 7},
    {"unclosed DOCTYPE subset", "<!DOCTYPE a [>", 0, 14},
    {"unclosed instruction", "<?pi >", 0, 6},
    {"NUL inside an element", std::string("<a>\0</a>", 8), 1, 3},
    // The reader stops at offset 6; the scan reads on.
    {"bad character reference", "<a>&#1<b></b></a>", 2, kNone},
};

class XmlNestingCaseTest : public ::testing::TestWithParam<NestingCase> {};

TEST_P(XmlNestingCaseTest, CountsAsTheReaderDoes)
{
    const NestingCase& c = GetParam();
    // A limit of 64 is far above any case here, so no depth is capped.
    const XmlNesting scan = ScanXmlNesting(c.document, 64);
    EXPECT_EQ(scan.depth, c.depth);
    EXPECT_EQ(scan.error, c.error);
    EXPECT_EQ(NestingDisagreement(scan, ReadNesting(c.document)), "");
}

INSTANTIATE_TEST_SUITE_P(Documents, XmlNestingCaseTest, ::testing::ValuesIn(kNestingCases), CaseName<NestingCase>);

// Documents of random elements and markup, with now and then a stray piece
// that the reader may refuse, against the reader.
TEST(XmlNestingTest, AgreesWithTheReaderOnRandomMarkup)
{
    // Each opening piece enters one level under the loose name rules, and any of them is closed by
    // "</a>" because closing names are not compared.
    const std::vector<std::string> opens = {"<a>", "<a'>", "<a\">", "<a x='>'>", "<a x'y=\"/>\" >", "<a<b>"};
    const std::vector<std::string> others = {"t",          "&lt;",         "<!--<a>-->",   "<![CDATA[<a>]]>",
                                             "<?p <a> ?>", "<b/>",         "<b x='1'/>",   "<!x <a>>",
                                             "\n",         "<!DOCTYPE a>", "<?xml v='1'?>"};
    // Pieces that can break a document, the NUL byte included, so refused documents and their
    // error offsets get compared too.
    const std::vector<std::string> strays = {"<",    ">",   "'",         "\"",  "/",  "=",  std::string(1, '\0'),
                                             "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", "<!DOCTYPE ",
                                             "[",    "]",   "&#1",       " ",   "!",  "</"};
    // A fixed seed, so a failing document comes back on every run.
    std::mt19937 random(20240611);
    const auto pick = [&](const std::vector<std::string>& pieces) {
        return pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
    };
    size_t read = 0;
    size_t deepest = 0;
    for (int i = 0; i < 50000; ++i) {
        std::string document;
        size_t open = 0;
        // One to sixty pieces: 35% openings, 25% closings while something is open (otherwise a
        // harmless piece), 35% harmless pieces and 5% strays.
        for (size_t n = std::uniform_int_distribution<size_t>(1, 60)(random); n > 0; --n) {
            const unsigned kind = std::uniform_int_distribution<unsigned>(0, 99)(random);
            if (kind < 35) {
                document += pick(opens);
                ++open;
            } else if (kind < 60 && open > 0) {
                document += "</a>";
                --open;
            } else if (kind < 95) {
                document += pick(others);
            } else {
                document += pick(strays);
            }
        }
        // Whatever is still open gets closed, so most documents that have no stray are well
        // formed.
        for (; open > 0; --open) {
            document += "</a>";
        }
        const ReaderNesting reader = ReadNesting(document);
        // The depth counts only when the reader took the document; a refused one gives only an
        // error offset.
        if (reader.what.empty()) {
            ++read;
            deepest = std::max(deepest, reader.nesting.depth);
        }
        // No document has more than 60 openings, so a limit of 1000 never stops the scan early.
        ASSERT_EQ(NestingDisagreement(ScanXmlNesting(document, 1000), reader), "") << document;
    }
    // The comparison covered documents the reader takes, nested deep.
    EXPECT_GT(read, 5000u);
    EXPECT_GT(deepest, 10u);
}

TEST(XmlNestingTest, StopsOneLevelPastTheLimit)
{
    // With a limit of 2, the scan goes on while its deepest level is at most 2, enters level 3 and
    // stops there, giving 3. With a limit of 3 it gives 4 the same way, and with 4 it reads the
    // whole document.
    EXPECT_EQ(ScanXmlNesting("<a><b><c><d></d></c></b></a>", 2).depth, 3u);
    EXPECT_EQ(ScanXmlNesting("<a><b><c><d></d></c></b></a>", 4).depth, 4u);
    EXPECT_EQ(ScanXmlNesting("<a><b><c><d></d></c></b></a>", 3).depth, 4u);
}

// However deep the document, the scan takes no more stack.
TEST(XmlNestingTest, ScansAMillionLevelsOnASmallStack)
{
    // The reader would recurse once per level here, so only the scan's own result is checked.
    const size_t levels = 1000000;
    std::string document;
    for (size_t i = 0; i < levels; ++i) {
        document += "<a'>";
    }
    for (size_t i = 0; i < levels; ++i) {
        document += "</a'>";
    }
    RunOnStack(64 * 1024, [&] {
        // A limit just below npos never stops the scan, so all levels are walked inside the 64 KiB
        // stack.
        const XmlNesting scan = ScanXmlNesting(document, kNone - 1);
        EXPECT_EQ(scan.depth, levels);
        EXPECT_EQ(scan.error, kNone);
    });
}

}  // namespace
