#pragma once
#include <array>
#include <cstdint>

namespace NES {

// The 64 colours of the console, red, green, blue each, indexed by a palette byte.
extern const std::array<uint8_t, 64 * 3> colorTable;

} // namespace NES
