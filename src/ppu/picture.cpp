#include <algorithm>
#include <cstring>

#include "ppu/palette.h"
#include "ppu/ppu.h"

// The visible dots: background fetches and pixels, the choice between background and sprite,
// and the colours written into the back picture, published once per frame.
namespace NES {

namespace {
// PPUMASK bits
constexpr uint8_t backgroundLeft = 0x02;
constexpr uint8_t spritesLeft = 0x04;
constexpr uint8_t showBackground = 0x08;
constexpr uint8_t showSprites = 0x10;
constexpr uint8_t sprite0Hit = 0x40; // PPUSTATUS bit 6
constexpr uint16_t palette = 0x3F00;
} // namespace

void PPU::fetchTile(uint16_t address) {
    ntAddr = 0x2000 | (address & 0x0FFF);
    atAddr = 0x23C0 | (address & 0x0C00) | ((address >> 4) & 0x38) | ((address >> 2) & 0x07);
    const uint8_t tile = memory[nameTableCell(ntAddr)];
    const int row = ((ppuctrl & 0x10) ? 0x1000 : 0) + tile * 16 + ((address >> 12) & 7);
    patternLo = memory[row];
    patternHi = memory[row + 8];
}

// Background rendering without shift registers: each group of eight dots starts by fetching
// the tile under v with tileX at fineX; when tileX runs past the tile's last column the
// following tile is fetched at once, so column x shows background column x + fineX.
void PPU::drawDots(int first, int last) {
    const bool rendering = renderingEnabled;
    if (first == 1 && (ppumask & showSprites)) clearSpriteList();
    for (int dot = first; dot <= last; ++dot) {
        const int x = dot - 1;
        if ((x & 7) == 0 && rendering) {
            fetchTile(v);
            tileX = fineX;
        }
        if (dot == lastPixelDot && rendering) incrementFineY();
        const int bit = 7 - tileX;
        outputPixel(x, static_cast<uint8_t>((((patternHi >> bit) & 1) << 1) | ((patternLo >> bit) & 1)));
        if (++tileX == 8) {
            tileX = 0;
            const bool lastColumn = (v & 0x1F) == 0x1F;
            fetchTile(lastColumn ? static_cast<uint16_t>((v & 0xFFE0) ^ 0x0400)
                                 : static_cast<uint16_t>(v + 1));
        }
        if ((dot & 7) == 0 && dot <= lastCoarseXDot && rendering) incrementCoarseX();
    }
    if (rendering && last >= evaluationStart) evaluateSprites(std::max(first, evaluationStart), last);
}

void PPU::outputPixel(int x, uint8_t backgroundPixel) {
    const uint8_t mask = ppumask;
    SpritePixel sprite;
    if ((mask & showSprites) && spriteCoverage[x] != 0) sprite = spritePixel(x, spriteCoverage[x]);
    // The background pixel decides priority and the hit even where the background is hidden.
    if (sprite.sprite0 && backgroundPixel != 0 &&
        (mask & (showBackground | showSprites)) == (showBackground | showSprites))
        ppustatus |= sprite0Hit;

    // Palette addresses below never need mirroring: a backdrop is always $3F00, and opaque
    // pixels never land on the shared cells $3F10/$3F14/$3F18/$3F1C.
    int entry = 0;
    if (sprite.pixel != 0 && (backgroundPixel == 0 || !sprite.behind)) {
        if (x >= 8 || (mask & spritesLeft)) entry = 0x10 + 4 * sprite.palette + sprite.pixel;
    } else if ((mask & showBackground) && backgroundPixel != 0 && (x >= 8 || (mask & backgroundLeft))) {
        const uint8_t attribute = memory[nameTableCell(atAddr)];
        const int shift = ((ntAddr >> 4) & 4) | (ntAddr & 2); // the tile's quadrant of the 32x32 area
        entry = 4 * ((attribute >> shift) & 3) + backgroundPixel;
    }

    // Palette memory keeps six bits per entry: a byte of $40 or more shows its low six bits.
    const uint8_t colour = memory[palette + entry] & 0x3F;
    const int pixel = scanline * width + x;
    if (paletteCache[pixel] == colour) return;
    paletteCache[pixel] = colour;
    std::memcpy(&backBuffer[pixel * 3], &colorTable[colour * 3], 3);
}

void PPU::publishFrame() {
    std::lock_guard lock(frameLock);
    frameBuffer = backBuffer;
}

} // namespace NES
