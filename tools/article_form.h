// The signed single-article form: "id=vip&user=admin&str=<Base64>&num=1&sign=<MD5 hex>".
#pragma once

#include <string>
#include <string_view>

#include "tools/refusal.h"

namespace standin {

// Reads the raw bytes of a form body. Nothing in it is percent-decoded and "+" stays "+":
// the client sends str exactly as Base64 wrote it and signs that same text. Each of the five
// fields must stand once, and no other; id must be "vip", user "admin" and num "1"; sign must
// be 32 lower-case hex digits equal to the MD5 of SigningKey followed by str (refused with
// 403 when it is not); str must be canonical Base64 of well-formed UTF-8. Yields that UTF-8
// text, empty for an empty str.
OrRefusal<std::string> ReadArticleForm(std::string_view body);

}  // namespace standin
