#pragma once
#include <array>
#include <cstdint>

namespace NES {

// The 64 colours of the console, red, green, blue each, indexed by a palette byte.
extern const std::array<uint8_t, 64 * 3> colorTable;

// The same 64 colours under each setting of PPUMASK's three emphasis bits (bits 5-7, red,
// green, blue): entry 64 x emphasis + colour, emphasis 0 giving colorTable itself.
extern const std::array<uint8_t, 512 * 3> tintedColorTable;

} // namespace NES
