/*
 * Checks JsonHelper end to end: the exact text a record becomes, round trips through strings and
 * files, the CRC side file, the file size limit, and what reading does with absent keys, wrong
 * kinds and bad text. FilledInfo gives a TXC::Info with no field at its default, and
 * ExpectSameInfo compares every field, so a failed read can be shown to leave its target
 * untouched. Logged searches the lines captured by LogFixture. JsonSizeLimitTest runs one body
 * over sizes around kMaxFileSize.
 */
#include "json_helper.h"

#include "io_stats.h"
#include "redundant_file_handle.h"
#include "test_case_name.h"
#include "test_log_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

// A record of one text field: its JSON text is {"s":"..."} and a newline.
struct TextRecord {
    // Reading without an "s" key leaves s as it was; writing always stores it, even when empty.
    void Serial(Json::Value& value, bool reading)
    {
        JsonHelper::SerialField(value, "s", s, reading);
    }
    std::string s;
};
// Bytes of {"s":""} plus the trailing newline, 8 + 1. A string of n 'x' characters, which need no
// escaping, gives text of n + 9 bytes, so jsonSize 100 takes 91 of them.
constexpr size_t kTextRecordOverhead = 9;

// A resume record of four unsigned 64-bit counters.
struct CounterRecord {
    // Each counter has its own key; through JsonValueToStruct an absent key leaves that counter at
    // 0, because reading fills a fresh record.
    void Serial(Json::Value& value, bool reading)
    {
        JsonHelper::SerialField(value, "partNum", partNum, reading);
        JsonHelper::SerialField(value, "breakBlockId", breakBlockId, reading);
        JsonHelper::SerialField(value, "taskSize", taskSize, reading);
        JsonHelper::SerialField(value, "totalCBT", totalCBT, reading);
    }
    uint64_t partNum = 0;
    uint64_t breakBlockId = 0;
    uint64_t taskSize = 0;
    uint64_t totalCBT = 0;
};

class JsonHelperTest : public LogFixture {
protected:
    // True when any captured line has the given level, the JsonHelper module followed by a
    // bracketed part holding no ']', and the message, which goes through RegexQuote before it
    // joins the pattern.
    bool Logged(const std::string& levelWord, const std::string& message) const
    {
        const std::regex line = LineRegex(levelWord, R"(JsonHelper\]\[[^\]]*)", RegexQuote(message));
        for (const std::string& text : Lines()) {
            if (std::regex_search(text, line)) {
                return true;
            }
        }
        return false;
    }

    // Every field differs from its default, and total holds extremes of both kinds, the lowest
    // int64_t as bytes and the highest uint64_t as ms, so a round trip shows neither sign nor
    // width is lost.
    static TXC::Info FilledInfo()
    {
        TXC::Info info;
        info.open = true;
        info.stats.reCalcSize = true;
        info.stats.read = {-1, 2};
        info.stats.write = {3, 4};
        info.stats.remove = {5, 6};
        info.stats.total = {std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()};
        info.stats.cur_task = {9, 10};
        info.stats.trasnsactions = {{"snap-1", 100}, {"snap-2", -200}};
        return info;
    }

    // ASSERT_EQ on the transaction count returns from this helper alone, before indexing a shorter
    // list; the calling test goes on.
    static void ExpectSameInfo(const TXC::Info& actual, const TXC::Info& expected)
    {
        EXPECT_EQ(actual.open, expected.open);
        EXPECT_EQ(actual.stats.reCalcSize, expected.stats.reCalcSize);
        for (auto field : {&TXC::IOStatsJson::read, &TXC::IOStatsJson::write, &TXC::IOStatsJson::remove,
                           &TXC::IOStatsJson::total, &TXC::IOStatsJson::cur_task}) {
            EXPECT_EQ((actual.stats.*field).bytes, (expected.stats.*field).bytes);
            EXPECT_EQ((actual.stats.*field).ms, (expected.stats.*field).ms);
        }
        ASSERT_EQ(actual.stats.trasnsactions.size(), expected.stats.trasnsactions.size());
        for (size_t i = 0; i < actual.stats.trasnsactions.size(); ++i) {
            EXPECT_EQ(actual.stats.trasnsactions[i].id, expected.stats.trasnsactions[i].id);
            EXPECT_EQ(actual.stats.trasnsactions[i].bytes, expected.stats.trasnsactions[i].bytes);
        }
    }
};

// Keys come out sorted by byte value, so "reCalcSize" precedes "read" because 'C' sorts before
// 'a'; an empty transaction list is written as null, not [].
TEST_F(JsonHelperTest, DefaultInfoIsCompactSortedTextWithNullTransactions)
{
    TXC::Info info;
    std::string text;
    ASSERT_TRUE(JsonHelper::StructToJsonString(info, text));
    EXPECT_EQ(text,
              "{\"open\":false,\"stats\":{\"cur_task\":{\"bytes\":0,\"ms\":0},\"reCalcSize\":false,"
              "\"read\":{\"bytes\":0,\"ms\":0},\"remove\":{\"bytes\":0,\"ms\":0},\"total\":{\"bytes\":0,\"ms\":0},"
              "\"trasnsactions\":null,\"write\":{\"bytes\":0,\"ms\":0}}}\n");
}

// Elements keep the vector's order, b then a, while keys inside each element are still sorted:
// bytes before id.
TEST_F(JsonHelperTest, TransactionsAreAnArrayInInsertionOrder)
{
    TXC::IOStatsJson stats;
    stats.trasnsactions = {{"b", 2}, {"a", -1}};
    std::string text;
    ASSERT_TRUE(JsonHelper::StructToJsonString(stats, text));
    EXPECT_NE(text.find("\"trasnsactions\":[{\"bytes\":2,\"id\":\"b\"},{\"bytes\":-1,\"id\":\"a\"}]"),
              std::string::npos)
        << text;
}

// The counter record afterwards checks that the largest uint64_t survives the trip through text.
TEST_F(JsonHelperTest, FileRoundTripKeepsEveryField)
{
    const std::string path = m_dir / "stats/.metadata.json";
    TXC::Info written = FilledInfo();
    ASSERT_TRUE(JsonHelper::StructToFile(written, path));
    TXC::Info read;
    ASSERT_TRUE(JsonHelper::StructFromFile(path, read));
    ExpectSameInfo(read, written);
    EXPECT_TRUE(Logged("DEBUG", "The struct transform to file .path=" + path + ", duration = "));
    EXPECT_TRUE(Logged("DEBUG", "The file transform to struct .path=" + path + ", duration = "));

    CounterRecord counters;
    counters.partNum = std::numeric_limits<uint64_t>::max();
    counters.totalCBT = 7;
    std::string text;
    ASSERT_TRUE(JsonHelper::StructToJsonString(counters, text));
    CounterRecord parsed;
    ASSERT_TRUE(JsonHelper::JsonStringToStruct(text, parsed));
    EXPECT_EQ(parsed.partNum, counters.partNum);
    EXPECT_EQ(parsed.totalCBT, 7u);
}

// The side file is exactly four bytes, read in host byte order and matched against GetCrc32 over
// the very text StructToJsonString returns; the main file holds that same text.
TEST_F(JsonHelperTest, CrcFileIsTheCrcOfTheText)
{
    const std::string path = m_dir / ".metadata.json";
    const std::string crcPath = m_dir / ".CRCmetadata_Json";
    TXC::Info info = FilledInfo();
    std::string text;
    ASSERT_TRUE(JsonHelper::StructToJsonString(info, text));
    ASSERT_TRUE(JsonHelper::StructToFile(info, path));
    ASSERT_TRUE(JsonHelper::StructToCRCFile(info, crcPath));

    const std::string crcFile = ReadWholeFile(crcPath);
    ASSERT_EQ(crcFile.size(), 4u);
    uint32_t stored = 0;
    memcpy(&stored, crcFile.data(), sizeof(stored));
    EXPECT_EQ(stored, TXC::RedundantFileHandle().GetCrc32(text.data(), text.size()));
    EXPECT_EQ(ReadWholeFile(path), text);
    EXPECT_TRUE(TXC::RedundantFileHandle().CheckCRCFile(path, crcPath));
}

// jsonSize counts the whole text, newline included; accepted says whether writing and reading
// should both succeed.
struct JsonSizeCase {
    const char* label;
    size_t jsonSize;
    bool accepted;
};

// Lets gtest show the label for a failing row.
void PrintTo(const JsonSizeCase& row, std::ostream* os)
{
    *os << row.label;
}

class JsonSizeLimitTest : public JsonHelperTest, public ::testing::WithParamInterface<JsonSizeCase> {};

// Both files first hold "old", so a refused write can be shown to have changed neither.
TEST_P(JsonSizeLimitTest, FilesHoldAtMostFourMebibytesOfText)
{
    const JsonSizeCase& row = GetParam();
    TextRecord record;
    record.s.assign(row.jsonSize - kTextRecordOverhead, 'x');
    std::string text;
    ASSERT_TRUE(JsonHelper::StructToJsonString(record, text));
    ASSERT_EQ(text.size(), row.jsonSize);

    const std::string path = m_dir / "record.json";
    const std::string crcPath = m_dir / "record.crc";
    WriteWholeFile(path, "old");
    WriteWholeFile(crcPath, "old");
    EXPECT_EQ(JsonHelper::StructToFile(record, path), row.accepted);
    EXPECT_EQ(JsonHelper::StructToCRCFile(record, crcPath), row.accepted);
    if (!row.accepted) {
        // Refused before anything was written.
        EXPECT_EQ(ReadWholeFile(path), "old");
        EXPECT_EQ(ReadWholeFile(crcPath), "old");
        EXPECT_TRUE(Logged("ERR", "save to file failed. path=" + path + "The string size is " +
                                      std::to_string(row.jsonSize) + " larger than 4194304"));
        // Puts the over-limit text in place by hand, so the read below meets LoadFile's own limit
        // instead of the old file.
        WriteWholeFile(path, text);
    }

    TextRecord read;
    read.s = "unchanged";
    EXPECT_EQ(JsonHelper::StructFromFile(path, read), row.accepted);
    EXPECT_EQ(read.s == record.s, row.accepted);
    EXPECT_EQ(Logged("ERR", "The file is too large. path=" + path + "Its size exceed 4194304."), !row.accepted);
}

// The limit is inclusive: 4194304 bytes, equal to kMaxFileSize, pass; one byte more fails.
INSTANTIATE_TEST_SUITE_P(JsonHelper, JsonSizeLimitTest,
                         ::testing::Values(JsonSizeCase{"small", 100, true}, JsonSizeCase{"at the limit", 4194304, true},
                                           JsonSizeCase{"one byte over", 4194305, false}),
                         CaseName<JsonSizeCase>);

// Absent keys end at the record's defaults, not at the target's earlier values: JsonValueToStruct
// assigns a freshly read Info, so open falls from true to false and write.ms from 4 to 0, while
// write.bytes takes 5 from the text.
TEST_F(JsonHelperTest, MissingKeysKeepDefaults)
{
    TXC::Info info = FilledInfo();
    ASSERT_TRUE(JsonHelper::JsonStringToStruct(R"({"stats":{"write":{"bytes":5},"trasnsactions":null}})", info));
    EXPECT_FALSE(info.open);
    EXPECT_FALSE(info.stats.reCalcSize);
    EXPECT_EQ(info.stats.write.bytes, 5);
    EXPECT_EQ(info.stats.write.ms, 0u);
    EXPECT_EQ(info.stats.total.bytes, 0);
    EXPECT_TRUE(info.stats.trasnsactions.empty());
}

// Each text makes some Serial throw: a wrong scalar kind, a negative number for an unsigned field,
// a non-array transaction list, a nested record that is not an object, or a top-level array.
// Reading goes into a temporary, so info must still match FilledInfo.
TEST_F(JsonHelperTest, WrongKindsFailAndLeaveTheTarget)
{
    const char* const texts[] = {
        R"({"open":"yes"})",
        R"({"stats":{"total":{"bytes":"many"}}})",
        R"({"stats":{"total":{"ms":-1}}})",
        R"({"stats":{"trasnsactions":5}})",
        R"({"stats":{"trasnsactions":[{"id":["x"]}]}})",
        R"({"stats":7})",
        R"([1,2])",
    };
    for (const char* text : texts) {
        TXC::Info info = FilledInfo();
        EXPECT_FALSE(JsonHelper::JsonStringToStruct(text, info)) << text;
        ExpectSameInfo(info, FilledInfo());
    }
    EXPECT_TRUE(Logged("ERR", "Json value to struct throw a exception. "));
}

// Only text that fails to parse is expected to log; empty text is refused as well, and neither
// call touches info.
TEST_F(JsonHelperTest, UnparsableTextFails)
{
    TXC::Info info = FilledInfo();
    EXPECT_FALSE(JsonHelper::JsonStringToStruct("{\"open\":", info));
    EXPECT_TRUE(Logged("ERR", "Json parse failed, error:  "));
    EXPECT_FALSE(JsonHelper::JsonStringToStruct("", info));
    ExpectSameInfo(info, FilledInfo());
}

// The empty file loads, so it is the empty text that fails and is logged as a failed transform;
// the missing file already fails to open, and no transform is tried.
TEST_F(JsonHelperTest, EmptyOrMissingFileFails)
{
    const std::string empty = m_dir / "empty.json";
    WriteWholeFile(empty, "");
    TXC::Info info = FilledInfo();
    EXPECT_FALSE(JsonHelper::StructFromFile(empty, info));
    EXPECT_TRUE(Logged("ERR", "File's content transform to struct failed. path=" + empty));

    const std::string missing = m_dir / "missing.json";
    EXPECT_FALSE(JsonHelper::StructFromFile(missing, info));
    EXPECT_TRUE(Logged("ERR", "Open file failed.path=" + missing + ", error = "));
    ExpectSameInfo(info, FilledInfo());
}

}  // namespace
