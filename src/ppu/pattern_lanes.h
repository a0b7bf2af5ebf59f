#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace NES {

// A pattern byte spread out to one bit per byte lane: column c (bit 7 - c) lands in bit 8c.
inline constexpr std::array<uint64_t, 256> laneSpread = [] {
    std::array<uint64_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        for (int column = 0; column < 8; ++column)
            table[byte] |= static_cast<uint64_t>((byte >> (7 - column)) & 1) << (8 * column);
    return table;
}();

// `byte` in each of eight byte lanes.
constexpr uint64_t lanes(uint8_t byte) {
    return uint64_t{0x0101010101010101} * byte;
}

// Eight bytes as byte lanes, the first in lane 0, and back: one 8-byte access each.
inline uint64_t loadLanes(const uint8_t* bytes) {
    uint64_t lanes;
    std::memcpy(&lanes, bytes, sizeof lanes);
    return std::endian::native == std::endian::little ? lanes : __builtin_bswap64(lanes);
}
inline void storeLanes(uint8_t* out, uint64_t lanes) {
    if constexpr (std::endian::native != std::endian::little) lanes = __builtin_bswap64(lanes);
    std::memcpy(out, &lanes, sizeof lanes);
}

// 0xFF in lanes 0 to count - 1 (count 1-8), 0 in the others.
constexpr uint64_t firstLanes(int count) {
    return ~uint64_t{0} >> (8 * (8 - count));
}

// 0xFF in each lane whose pixel (its low two bits) is opaque, 0 in the others: a lane's 0 or 1
// times 0xFF makes its mask without a carry.
constexpr uint64_t opaqueLanes(uint64_t pixels) {
    return ((pixels | pixels >> 1) & lanes(1)) * 0xFF;
}

// The pixels (0-3) of a tile row as eight byte lanes, column c in lane c.
constexpr uint64_t pixelLanes(uint8_t patternLo, uint8_t patternHi) {
    return laneSpread[patternLo] | laneSpread[patternHi] << 1;
}

} // namespace NES
