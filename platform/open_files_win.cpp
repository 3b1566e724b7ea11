// Windows limits sockets and file handles only by memory; the C runtime alone counts the files
// it opens: 512 at first, at most 2048 in the system's msvcrt.dll and 8192 in the universal
// runtime.
#include <cstdio>
#include <initializer_list>

#include "platform/open_files.h"

namespace platform {

std::uint64_t RaiseOpenFileLimit() {
    for (const int most : {8192, 2048}) {
        if (_getmaxstdio() >= most || _setmaxstdio(most) != -1) break;
    }
    return OpenFileLimit();
}

std::uint64_t OpenFileLimit() {
    const int most = _getmaxstdio();
    return most > 0 ? static_cast<std::uint64_t>(most) : 0;
}

}  // namespace platform
