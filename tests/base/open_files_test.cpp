#include "base/open_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Each case runs in a death test's child, so that this process keeps its own limits.
TEST(RaiseOpenFileLimit, RaisesTheSoftLimitToTheHardOne) {
    EXPECT_EXIT(
        {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            // A soft limit below the hard one, as a login shell usually sets it.
            if (limit.rlim_max > 64) limit.rlim_cur = 64;
            setrlimit(RLIMIT_NOFILE, &limit);
            const std::uint64_t reported = base::RaiseOpenFileLimit();
            rlimit after{};
            getrlimit(RLIMIT_NOFILE, &after);
            std::_Exit(after.rlim_cur == limit.rlim_max && reported == after.rlim_cur ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(RaiseOpenFileLimit, LeavesALimitAtItsMaximumAlone) {
    EXPECT_EXIT(
        {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_max = limit.rlim_cur;  // lowering the hard limit needs no privilege
            setrlimit(RLIMIT_NOFILE, &limit);
            const std::uint64_t reported = base::RaiseOpenFileLimit();
            rlimit after{};
            getrlimit(RLIMIT_NOFILE, &after);
            std::_Exit(after.rlim_cur == limit.rlim_cur && after.rlim_max == limit.rlim_max &&
                               reported == limit.rlim_cur
                           ? 0
                           : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
