/*
 * Checks the failure guard against the thread's task error detail, one table row per case. For
 * each row the holder is cleared, an optional earlier detail is set, and a guard is armed on a
 * live store and then either disarmed or left armed. Once its scope closes, the remaining detail
 * list is compared with the row's expectation.
 */
#include "auto_guard.h"

#include "snap_store.h"
#include "task_err_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(AutoGuardTest, RecordsInternalErrorOnlyWhenArmedOnAThreadWithoutDetail)
{
    const struct {
        const char* name;
        const char* prior;  // null: the thread holds no detail
        bool disarm;
        std::vector<std::string> expected;  // empty: no detail afterwards
    } cases[] = {
        {"disarmed", nullptr, true, {}},
        {"armed over a detail", "backend said no", false, {"backend said no", "", ""}},
        {"armed without detail", nullptr, false, {"Internal error", "", ""}},
    };
    TaskErrMessage* holder = TaskErrMessage::GetInstance();
    ASSERT_NE(holder, nullptr);
    const SnapStore store;
    for (const auto& c : cases) {
        holder->CleanErrorMessage();
        if (c.prior != nullptr) {
            SetTaskErrDetail(c.prior);
        }
        {
            // The inner block ends the guard's life, so its destructor has run before the checks
            // below.
            AutoGuard guard(&store);
            if (c.disarm) {
                guard.Disopose();
            }
        }
        if (c.expected.empty()) {
            EXPECT_TRUE(holder->EmptyMsg()) << c.name;
        } else {
            ASSERT_FALSE(holder->EmptyMsg()) << c.name;
            EXPECT_EQ(holder->GetErrorMessage().msgList, c.expected) << c.name;
        }
    }
    // Cleared again so that no detail set here leaks into later tests on this thread.
    holder->CleanErrorMessage();
}

}  // namespace
