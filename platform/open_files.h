// The number of files this process may hold open at once, as the system limits it.
#pragma once

#include <cstdint>

namespace platform {

// Raises the limit of open files as far as the system lets this process: on Linux the soft
// limit to the hard one, on Windows the C runtime's number of open files to its largest. A
// limit that cannot be read or raised stays as it is. Returns the limit now in force, or 0
// when it cannot be read.
std::uint64_t RaiseOpenFileLimit();

// The limit of open files in force; 0 when it cannot be read, the largest value when there is
// none.
std::uint64_t OpenFileLimit();

}  // namespace platform
