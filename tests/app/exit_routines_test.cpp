// Exit routines run once each, in the order of their first registration.
#include <gtest/gtest.h>

#include <string>

#include "app/exit_routines.h"

namespace {

// Each routine appends its own digit, so the string records the order in which RunExitRoutines
// called them.
std::string calls;
void First() { calls += "1"; }
void Second() { calls += "2"; }

TEST(ExitRoutines, RunOnceEachInOrderOfRegistration) {
    calls.clear();
    RegisterExitRoutine(First);
    RegisterExitRoutine(Second);
    // The second registration of First adds no second call: the expected result is "12", not
    // "121".
    RegisterExitRoutine(First);
    RunExitRoutines();
    EXPECT_EQ(calls, "12");
    RunExitRoutines();
    EXPECT_EQ(calls, "12") << "the list is empty once it has run";
}

TEST(ExitRoutinesDeathTest, EndProgramRunsThemAndEndsWithTheStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_EXIT checks two things: that the block ends with status 3, and that standard error
    // matches "released", which only the routine registered inside the block writes.
    EXPECT_EXIT(
        {
            RegisterExitRoutine([] { std::fputs("released", stderr); });
            EndProgram(3);
        },
        testing::ExitedWithCode(3), "released");
}

}  // namespace
