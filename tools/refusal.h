// Why the stand-in service refuses a request, and the HTTP status it answers with.
#pragma once

#include <string>
#include <variant>

namespace standin {

struct Refusal {
    int status = 400;
    std::string reason;
};

// A value read from a request, or the refusal that reading it ended in.
template <class T>
using OrRefusal = std::variant<T, Refusal>;

}  // namespace standin
