// The number of files this process may hold open at once.
#pragma once

#include <cstdint>

#include "platform/open_files.h"

namespace base {

// Raises the limit of open files as far as the system lets this process (on Linux the soft
// limit to the hard one), so that a process holding thousands of connections at once (one
// descriptor each while it waits) does not run out of them. A limit that cannot be read or
// raised stays as it is. Returns the limit now in force, or 0 when it cannot be read.
inline std::uint64_t RaiseOpenFileLimit() { return platform::RaiseOpenFileLimit(); }

// The limit of open files in force; 0 when it cannot be read, the largest value when there is
// none.
inline std::uint64_t OpenFileLimit() { return platform::OpenFileLimit(); }

}  // namespace base
