#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace NES {

class CPU;
class PPU;

// A save state, little-endian, with no header:
//   0      P, A, X, Y, SP       one byte each
//   5      PC                   signed 64-bit, 0-65535
//   13     CPU memory image     65536 bytes
//   65549  PPU memory image     16384 bytes
//   81933  mapper block         256 bytes, zero where the board stores nothing
struct StateLayout {
    static constexpr size_t pc = 5;
    static constexpr size_t cpuMemory = 13;
    static constexpr size_t ppuMemory = cpuMemory + 0x10000;
    static constexpr size_t mapperBlock = ppuMemory + 0x4000;
    static constexpr size_t mapperBlockBytes = 256;
    static constexpr size_t bytes = mapperBlock + mapperBlockBytes;
};
static_assert(StateLayout::mapperBlock == 81933 && StateLayout::bytes == 82189);

// The bytes of a save state of the console the PPU belongs to (its mapper included).
std::vector<uint8_t> captureState(const CPU& cpu, PPU& ppu);

// Puts the state back: registers, both memory images, then the mapper block, last because a
// board may copy banks into the images again. `state` read from `path` (named in errors) is
// checked whole first: one that is not a save state throws std::invalid_argument and changes
// nothing.
void restoreState(std::span<const uint8_t> state, const std::string& path, CPU& cpu, PPU& ppu);

} // namespace NES
