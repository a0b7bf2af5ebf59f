#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace NES {

// Bytes looked up in a table of 64 (the palette's colours, their luminances), many at a time.
// Where the processor has 32-byte vector shuffles (AVX2) a look-up takes 32 bytes in a handful
// of instructions; elsewhere one at a time. Both ways give the same bytes: the tests hold them
// to it.
using ByteTable = std::array<uint8_t, 64>;

enum class Lookups { plain, vector };
// vector where this processor has AVX2 (and the build targets x86-64), else plain.
Lookups fastestLookups();

// out[i] = table[index[i] & 63] for i < count. Returns whether every index was below 64 (the
// bytes for the others are of no use then).
bool lookUpBytes(const ByteTable& table, const uint8_t* index, uint8_t* out, size_t count,
                 Lookups how = fastestLookups());

} // namespace NES
