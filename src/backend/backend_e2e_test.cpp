// The backend end to end on a file-system repository.
#include "backend_round_trip_test_util.h"

#include "backend_test_util.h"
#include "test_case_name.h"

#include <gtest/gtest.h>

namespace {

class BackendFileSystemTest : public ServiceFixture, public ::testing::WithParamInterface<LayoutCase> {
protected:
    // The backend instance outlives the test, so it is deleted before the fixture's own teardown
    // and each layout starts from a fresh one.
    void TearDown() override
    {
        BackendSS::DeleteBackEndSS();
        ServiceFixture::TearDown();
    }
};

TEST_P(BackendFileSystemTest, BlocksAndSnapFileRoundTrip)
{
    BackendRoundTrip(Repo(), GetParam());
}

// Runs one test for each file-space layout, named by CaseName.
INSTANTIATE_TEST_SUITE_P(Layouts, BackendFileSystemTest, ::testing::ValuesIn(kFileSpaceLayouts),
                         CaseName<LayoutCase>);

}  // namespace
