#pragma once
#include <cstdint>
#include <span>

#include "ppu/ppu.h"

// Pictures of what the PPU's memories hold, drawn straight from them (no rendering state is
// used or changed), for tools that look inside a game: RGB bytes, row by row.
namespace NES::viewers {

inline constexpr int nameTablesWidth = 2 * PPU::width, nameTablesHeight = 2 * PPU::height;
inline constexpr int patternTableSide = 128;

// The four name tables as the PPU addresses them ($2000 top left, $2400 top right, $2800 and
// $2C00 below), each 256 x 240 with its attributes and the background pattern table PPUCTRL
// selects. With `markScroll`, the 256 x 240 window that the next frame starts from (the
// scroll in t and fine X) is outlined with its pixels' colours inverted, wrapping at the edges.
void drawNameTables(const PPU& ppu, std::span<uint8_t> rgb, bool markScroll);
// Pattern table 0 ($0000) or 1 ($1000), 16 x 16 tiles, in palette 0-7 (4-7: the sprites').
void drawPatternTable(const PPU& ppu, int table, int palette, std::span<uint8_t> rgb);
// The 32 palette entries' colours.
void drawPalette(const PPU& ppu, std::span<uint8_t> rgb);
// Sprite `index`'s 8 x 8 or 8 x 16 picture (PPUCTRL's sprite size), flipped as it shows, as RGBA:
// its transparent pixels have alpha 0.
void drawSprite(const PPU& ppu, int index, std::span<uint8_t> rgba);
int spriteHeight(const PPU& ppu);

} // namespace NES::viewers
