#include "ppu/viewers.h"

#include <algorithm>

#include "cpu/cpu.h"
#include "ppu/palette.h"
#include "ppu/register_bits.h"

namespace NES::viewers {

namespace {

// The colour of palette entry `entry` (0-31), mirrors folded as the PPU folds them.
const uint8_t* entryColour(const PPU& ppu, int entry) {
    const uint8_t index = ppu.memory[ppu.mirrorAddress(static_cast<uint16_t>(0x3F00 + entry))] & 0x3F;
    return &colorTable[index * 3];
}

// The two-bit pixel (0-3) of row `row`, column `column` of the tile at pattern address `tile`.
int tilePixel(const PPU& ppu, int tile, int row, int column) {
    const int low = ppu.memory[tile + row] >> (7 - column) & 1;
    const int high = ppu.memory[tile + row + 8] >> (7 - column) & 1;
    return low | high << 1;
}

void put(std::span<uint8_t> rgb, int width, int x, int y, const uint8_t* colour) {
    std::copy_n(colour, 3, &rgb[(static_cast<size_t>(y) * width + x) * 3]);
}

void invert(std::span<uint8_t> rgb, int x, int y) {
    uint8_t* pixel = &rgb[(static_cast<size_t>(y) * nameTablesWidth + x) * 3];
    for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>(~pixel[c]);
}

// The outline of the window whose top left corner is (left, top), on the wrapping plane.
void outlineWindow(std::span<uint8_t> rgb, int left, int top) {
    for (int i = 0; i < PPU::width; ++i) {
        const int x = (left + i) % nameTablesWidth;
        invert(rgb, x, top);
        invert(rgb, x, (top + PPU::height - 1) % nameTablesHeight);
    }
    for (int i = 1; i < PPU::height - 1; ++i) {
        const int y = (top + i) % nameTablesHeight;
        invert(rgb, left, y);
        invert(rgb, (left + PPU::width - 1) % nameTablesWidth, y);
    }
}

// PPUCTRL as the PPU reads it, from the CPU memory image.
uint8_t control(const PPU& ppu) {
    return ppu.cpu.memory[0x2000];
}

} // namespace

void drawNameTables(const PPU& ppu, std::span<uint8_t> rgb, bool markScroll) {
    const int patterns = control(ppu) & PPUCTRL::backgroundPatterns ? 0x1000 : 0;
    for (int table = 0; table < 4; ++table) {
        const int base = 0x2000 + table * 0x400;
        const int left = table % 2 * PPU::width, top = table / 2 * PPU::height;
        for (int y = 0; y < PPU::height; ++y) {
            for (int x = 0; x < PPU::width; ++x) {
                const int column = x / 8, row = y / 8;
                const uint8_t tile =
                    ppu.memory[ppu.mirrorAddress(static_cast<uint16_t>(base + row * 32 + column))];
                const uint8_t attributes = ppu.memory[ppu.mirrorAddress(
                    static_cast<uint16_t>(base + 0x3C0 + row / 4 * 8 + column / 4))];
                const int palette = attributes >> ((row & 2) * 2 + (column & 2)) & 3;
                const int pixel = tilePixel(ppu, patterns + tile * 16, y % 8, x % 8);
                put(rgb, nameTablesWidth, left + x, top + y,
                    entryColour(ppu, pixel == 0 ? 0 : palette * 4 + pixel));
            }
        }
    }
    if (!markScroll) return;
    // t: fine Y in bits 12-14, the name table in 10-11, coarse Y in 5-9, coarse X in 0-4.
    const int scrollX = (ppu.t >> 10 & 1) * PPU::width + (ppu.t & 0x1F) * 8 + ppu.fineX;
    const int scrollY = (ppu.t >> 11 & 1) * PPU::height + (ppu.t >> 5 & 0x1F) * 8 + (ppu.t >> 12 & 7);
    outlineWindow(rgb, scrollX % nameTablesWidth, scrollY % nameTablesHeight);
}

void drawPatternTable(const PPU& ppu, int table, int palette, std::span<uint8_t> rgb) {
    for (int y = 0; y < patternTableSide; ++y) {
        for (int x = 0; x < patternTableSide; ++x) {
            const int tile = table * 0x1000 + (y / 8 * 16 + x / 8) * 16;
            const int pixel = tilePixel(ppu, tile, y % 8, x % 8);
            put(rgb, patternTableSide, x, y, entryColour(ppu, pixel == 0 ? 0 : palette * 4 + pixel));
        }
    }
}

void drawPalette(const PPU& ppu, std::span<uint8_t> rgb) {
    for (int entry = 0; entry < 32; ++entry) put(rgb, 32, entry, 0, entryColour(ppu, entry));
}

int spriteHeight(const PPU& ppu) {
    return control(ppu) & PPUCTRL::tallSprites ? 16 : 8;
}

void drawSprite(const PPU& ppu, int index, std::span<uint8_t> rgba) {
    const uint8_t tile = ppu.OAM[index * 4 + 1];
    const uint8_t attributes = ppu.OAM[index * 4 + 2];
    const int height = spriteHeight(ppu);
    // 8 x 16 sprites take their table from the tile number's bit 0, the top tile being even.
    const int first = height == 16 ? (tile & 1) * 0x1000 + (tile & 0xFE) * 16
                                   : (control(ppu) & PPUCTRL::spritePatterns ? 0x1000 : 0) + tile * 16;
    for (int y = 0; y < height; ++y) {
        const int row = attributes & 0x80 ? height - 1 - y : y;
        const int address = first + (row / 8) * 16;
        for (int x = 0; x < 8; ++x) {
            const int pixel = tilePixel(ppu, address, row % 8, attributes & 0x40 ? 7 - x : x);
            uint8_t* out = &rgba[(static_cast<size_t>(y) * 8 + x) * 4];
            std::copy_n(entryColour(ppu, 16 + (attributes & 3) * 4 + pixel), 3, out);
            out[3] = pixel == 0 ? 0 : 255;
        }
    }
}

} // namespace NES::viewers
