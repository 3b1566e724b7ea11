// The number of files this process may hold open at once.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace base {

// Raises the soft limit of open files to the hard limit, so that a process holding thousands
// of connections at once (one descriptor each while it waits) does not run out of them. A
// limit that cannot be read or raised stays as it is. Returns the soft limit now in force, or
// 0 when it cannot be read.
inline rlim_t RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return before;
    }
    return limit.rlim_cur;
}

// The soft limit of open files in force; 0 when it cannot be read, the largest value when there
// is none.
inline std::uint64_t OpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return limit.rlim_cur;
}

}  // namespace base
