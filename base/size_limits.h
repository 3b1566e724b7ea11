// The largest outside data the program takes into memory: anything bigger is refused instead of
// held, so that one file or one reply cannot exhaust the process's memory.
#pragma once

#include <cstddef>

namespace base {

// The largest input file that a batch reads and uploads.
inline constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;  // 64 MiB
// The largest reply body that an exchange takes; a longer one is abandoned as it arrives.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{64} << 20;  // 64 MiB

}  // namespace base
