#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace NES {

// Bytes looked up in a table of 64 (the palette's colours, their luminances), many at a time.
// Where the processor has 32-byte vector shuffles (AVX2) a look-up takes 32 bytes in a handful
// of instructions; with AVX-512's byte permutes (VBMI) the whole table fits one register and
// one instruction looks up 64; elsewhere one at a time. Every way gives the same bytes: the
// tests hold them to it.
using ByteTable = std::array<uint8_t, 64>;

enum class Lookups { plain, vector, wide };
// The widest way this processor has (and the build targets x86-64): wide, vector or plain.
Lookups fastestLookups();

// out[i] = table[index[i] & 63] for i < count, the way `how` where this processor has it (else
// plainly). Returns whether every index was below 64 (the bytes for the others are of no use
// then).
bool lookUpBytes(const ByteTable& table, const uint8_t* index, uint8_t* out, size_t count,
                 Lookups how = fastestLookups());

} // namespace NES
