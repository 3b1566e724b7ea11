// The system's words for an error number.
#pragma once

#include <cstring>
#include <string>

namespace base {

// The system's description of errno value `error`, untranslated ASCII ("Input/output error"),
// or "error N" for a number it does not know. Safe on any thread.
inline std::string ErrorWords(int error) {
    const char* words = ::strerrordesc_np(error);
    return words != nullptr ? std::string(words) : "error " + std::to_string(error);
}

}  // namespace base
