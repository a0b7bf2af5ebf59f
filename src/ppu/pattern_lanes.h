#pragma once
#include <array>
#include <cstdint>

namespace NES {

// A pattern byte spread out to one bit per byte lane: column c (bit 7 - c) lands in bit 8c.
inline constexpr std::array<uint64_t, 256> laneSpread = [] {
    std::array<uint64_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        for (int column = 0; column < 8; ++column)
            table[byte] |= static_cast<uint64_t>((byte >> (7 - column)) & 1) << (8 * column);
    return table;
}();

// The pixels (0-3) of a tile row as eight byte lanes, column c in lane c.
constexpr uint64_t pixelLanes(uint8_t patternLo, uint8_t patternHi) {
    return laneSpread[patternLo] | laneSpread[patternHi] << 1;
}

} // namespace NES
