#pragma once
#include <cstdint>

// The bits of the three PPU registers that live in the CPU memory image.
namespace NES {

namespace PPUCTRL { // $2000
constexpr uint8_t nameTableSelect = 0x03;
constexpr uint8_t increment32 = 0x04;        // PPUDATA steps v by 32 (down a column) instead of 1
constexpr uint8_t spritePatterns = 0x08;     // 8x8 sprites from $1000
constexpr uint8_t backgroundPatterns = 0x10; // background from $1000
constexpr uint8_t tallSprites = 0x20;        // 8x16 sprites
constexpr uint8_t nmiEnable = 0x80;
} // namespace PPUCTRL

namespace PPUMASK {                      // $2001
constexpr uint8_t greyscale = 0x01;      // colours keep their brightness column only ($x0)
constexpr uint8_t backgroundLeft = 0x02; // background shown in columns 0-7
constexpr uint8_t spritesLeft = 0x04;    // sprites shown in columns 0-7
constexpr uint8_t showBackground = 0x08;
constexpr uint8_t showSprites = 0x10;
constexpr uint8_t rendering = showBackground | showSprites;
constexpr uint8_t leftColumns = backgroundLeft | spritesLeft;
constexpr uint8_t emphasis = 0xE0; // red, green, blue
constexpr int emphasisShift = 5;
} // namespace PPUMASK

namespace PPUSTATUS { // $2002
constexpr uint8_t spriteOverflow = 0x20;
constexpr uint8_t sprite0Hit = 0x40;
constexpr uint8_t vblank = 0x80;
} // namespace PPUSTATUS

} // namespace NES
