/*
 * Drives checkHandleParam through a table of handle states. For each state it checks the returned
 * code, the request id left on the calling thread, and the single ERR line, if any, that a refusal
 * writes.
 */
#include "dvk_image_handle.h"

#include "api_test_util.h"
#include "request_id.h"

#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

namespace {

// Fresh leaves every field at its default; NoStore has an id but no store; NilId has a store but
// the nil id; Valid has both.
enum class Kind { Null, Fresh, NoStore, NilId, Valid };

struct Row {
    const char* label;
    Kind kind;
    int code;
    const char* message;  // the ERR line of the refusal; null for success
};

const Row kRows[] = {
    {"null handle", Kind::Null, EC_VADOZU_NULL_POINTER, "Invalid input params."},
    {"fresh handle", Kind::Fresh, EC_VADOZU_NULL_POINTER, "Snap store is null."},
    {"no snapshot store", Kind::NoStore, EC_VADOZU_NULL_POINTER, "Snap store is null."},
    {"nil image id", Kind::NilId, EC_VADOZU_INVALID_PARAMETER, "invalid snap id."},
    {"valid", Kind::Valid, 0, nullptr},
};

const unsigned long long kThreadId = 0x1111;
const unsigned long long kHandleId = 0x5F3759DF;

class HandleCheckTest : public LogFixture {};

TEST_F(HandleCheckTest, EachRowGivesItsCodeAndLogsWithTheHandlesRequestId)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.label);
        dvkImageHandle handle;
        if (row.kind != Kind::Fresh) {
            handle.requestID = kHandleId;
            handle.fullPath = "127.0.0.1:9000:/b1/images/x";
        }
        if (row.kind == Kind::NilId || row.kind == Kind::Valid) {
            handle.snapStore = PresentSnapStore(std::make_shared<int>(0));
        }
        if (row.kind == Kind::NoStore || row.kind == Kind::Valid) {
            handle.snapId = boost::uuids::string_generator()("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
        }
        // The thread's id is reset before each call, so the later check shows whether
        // checkHandleParam overwrote it: only the null handle leaves kThreadId, and a fresh handle
        // sets 0.
        TSP_RequestID.reset(kThreadId);

        EXPECT_EQ(checkHandleParam(row.kind == Kind::Null ? nullptr : &handle), row.code);

        // Every handle, refused or not, leaves its request id with the thread.
        const unsigned long long expectedId =
            row.kind == Kind::Null ? kThreadId : (row.kind == Kind::Fresh ? 0 : kHandleId);
        EXPECT_EQ(*TSP_RequestID.get(), expectedId);
        const std::vector<LogRecord> lines = NewRecords();
        // A refusal must write exactly one line, at ERR, tagged with the expected request id; a
        // success writes none.
        if (row.message == nullptr) {
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_EQ(lines.size(), 1u);
            EXPECT_TRUE(HasLine(lines, "ERR", row.message, expectedId));
        }
    }
}

}  // namespace
