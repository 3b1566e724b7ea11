// The UTF-16 units of TextToWide and WideToText as the bytes of the caller's buffer: two per
// unit, low byte first, ended by a zero unit. Shared by the code-page backends of every platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/types.h"

// `units` in a buffer of `total` units (at least units.size()), the rest zero.
Bytes WideOfUnits(std::u16string_view units, std::size_t total);

// The units of `wide` up to its first zero unit; an odd last byte is left out.
std::u16string UnitsOfWide(const Bytes& wide);
