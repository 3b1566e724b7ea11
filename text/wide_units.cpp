#include "text/wide_units.h"

#include <cstdint>

Bytes WideOfUnits(std::u16string_view units, std::size_t total) {
    Bytes wide(2 * total, 0);
    for (std::size_t i = 0; i < units.size(); ++i) {
        wide[2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
        wide[2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
    }
    return wide;
}

std::u16string UnitsOfWide(const Bytes& wide) {
    std::u16string units;
    units.reserve(wide.size() / 2);
    for (std::size_t i = 0; i + 1 < wide.size(); i += 2) {
        const auto unit = static_cast<char16_t>(wide[i] | (wide[i + 1] << 8));
        if (unit == 0) break;
        units.push_back(unit);
    }
    return units;
}
