// The GBK and UTF-8 conversions of codepage.h carried out by ICU alone. codepage.h converts
// most text through tables read off ICU, which must give exactly what these give; the tests
// hold the two side by side.
#pragma once

#include <string_view>

#include "text/types.h"

// GbkToUtf8 of `gbk` (which holds no zero byte) by ICU.
Text IcuGbkToUtf8(std::string_view gbk);

// Utf8ToGbk of `utf8` (which holds no zero byte) by ICU.
Text IcuUtf8ToGbk(std::string_view utf8);
