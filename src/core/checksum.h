#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace NES {

// A 64-bit checksum of `size` bytes, for telling damaged snapshots and other cartridges apart
// (not for defending against anyone). Eight lanes of 64-bit words each keep a running sum and
// a sum of the running sums: any change to one word changes its lane's sum, and moving words
// around changes the second sums. The lanes are independent, so the loop runs at the speed of
// memory; words are read little-endian, so every host agrees.
inline uint64_t checksum(const uint8_t* data, size_t size) {
    constexpr size_t lanes = 8;
    uint64_t sums[lanes] = {};
    uint64_t sumsOfSums[lanes] = {};
    size_t at = 0;
    for (; size - at >= lanes * 8; at += lanes * 8) {
        for (size_t lane = 0; lane < lanes; ++lane) {
            uint64_t word;
            std::memcpy(&word, data + at + lane * 8, 8);
            if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
            sums[lane] += word;
            sumsOfSums[lane] += sums[lane];
        }
    }
    for (; at < size; ++at) {
        sums[0] += data[at];
        sumsOfSums[0] += sums[0];
    }
    // Each lane's two sums and the length folded through a 64-bit finaliser (multiply-xorshift),
    // so that every input bit reaches every output bit.
    const auto mix = [](uint64_t x) {
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
        return x ^ (x >> 31);
    };
    uint64_t result = mix(size);
    for (size_t lane = 0; lane < lanes; ++lane) result = mix(mix(result ^ sums[lane]) ^ sumsOfSums[lane]);
    return result;
}

} // namespace NES
