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
constexpr uint16_t coarseXBits = 0x001F;

// A pattern byte spread out to one bit per nibble: column c (bit 7 - c) lands in bit 4c.
constexpr std::array<uint32_t, 256> nibbleSpread = [] {
    std::array<uint32_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte)
        for (int column = 0; column < 8; ++column)
            table[byte] |= static_cast<uint32_t>((byte >> (7 - column)) & 1) << (4 * column);
    return table;
}();
} // namespace

// The per-dot helpers are inline so that the dot loop below gets them inlined; as ordinary
// members of a position-independent library they would be called through the PLT.
inline void PPU::fetchTile(uint16_t address) {
    ntAddr = 0x2000 | (address & 0x0FFF);
    atAddr = 0x23C0 | (address & 0x0C00) | ((address >> 4) & 0x38) | ((address >> 2) & 0x07);
    const uint8_t tile = memory[nameTableCell(ntAddr)];
    const int row = ((ppuctrl & 0x10) ? 0x1000 : 0) + tile * 16 + ((address >> 12) & 7);
    patternLo = memory[row];
    patternHi = memory[row + 8];
}

// The latched tile row as eight nibbles, column c in bits 4c-4c+3: the palette entry of each
// pixel (4 x attribute palette + pixel), 0 where the pixel is transparent. The attribute is
// read from memory again, as it may have changed since the fetch.
inline uint32_t PPU::latchedTileRow() const {
    const uint8_t attribute = memory[nameTableCell(atAddr)];
    const int shift = ((ntAddr >> 4) & 4) | (ntAddr & 2); // the tile's quadrant of the 32x32 area
    const uint32_t pixels = nibbleSpread[patternLo & 0xFF] | nibbleSpread[patternHi & 0xFF] << 1;
    const uint32_t opaque = (pixels | pixels >> 1) & 0x11111111;
    return pixels | (opaque * ((attribute >> shift) & 3)) << 2;
}

inline void PPU::incrementCoarseX() {
    if ((v & coarseXBits) == coarseXBits)
        v = (v & ~coarseXBits) ^ 0x0400; // on into the horizontally neighbouring name table
    else
        ++v;
}

inline void PPU::incrementFineY() {
    if ((v & 0x7000) != 0x7000) {
        v += 0x1000;
        return;
    }
    v &= ~0x7000;
    uint16_t coarseY = (v >> 5) & 0x1F;
    if (coarseY == 29) { // the last tile row of a name table: on into the vertical neighbour
        coarseY = 0;
        v ^= 0x0800;
    } else if (coarseY == 31) { // rows 30 and 31 hold attributes; wrapping stays in the table
        coarseY = 0;
    } else {
        ++coarseY;
    }
    v = static_cast<uint16_t>((v & ~0x03E0) | (coarseY << 5));
}

// Where a sprite draws: the sprite 0 hit, and the sprite's entry when it wins over the
// background entry given. Entries chosen never need mirroring: a backdrop is always entry 0,
// and opaque pixels never land on the shared cells $3F10/$3F14/$3F18/$3F1C.
inline int PPU::spriteEntry(int x, uint8_t backgroundPixel, uint8_t mask, int backgroundEntry) {
    const SpritePixel sprite = spritePixel(x, spriteCoverage[x]);
    // The background pixel decides priority and the hit even where the background is hidden.
    if (sprite.sprite0 && backgroundPixel != 0 &&
        (mask & (showBackground | showSprites)) == (showBackground | showSprites))
        ppustatus |= sprite0Hit;
    if (sprite.pixel == 0 || (backgroundPixel != 0 && sprite.behind)) return backgroundEntry;
    return (x >= 8 || (mask & spritesLeft)) ? 0x10 + 4 * sprite.palette + sprite.pixel : 0;
}

// Background rendering without shift registers: each group of eight dots starts by fetching
// the tile under v with tileX at fineX; when tileX runs past the tile's last column the
// following tile is fetched at once, so column x shows background column x + fineX.
// Nothing but this loop acts within a run, so PPUCTRL, PPUMASK and PPU memory hold still.
// The run is cut into segments at the events of the eight-dot phase (group start, last
// column of the tile, fine Y step at dot 256, coarse X step at the group's end), so the
// pixel loop in between does nothing but pixels.
void PPU::drawDots(int first, int last) {
    const bool rendering = renderingEnabled;
    const uint8_t mask = ppumask;
    if (first == 1 && (mask & showSprites)) clearSpriteList();
    const int firstBackgroundColumn = !(mask & showBackground) ? width : (mask & backgroundLeft) ? 0 : 8;
    static constexpr std::array<uint8_t, width> noSprites{};
    const uint8_t* const coverage = (mask & showSprites) ? spriteCoverage.data() : noSprites.data();
    uint8_t* const cacheRow = &paletteCache[scanline * width];
    uint8_t* const pictureRow = &backBuffer[scanline * width * 3];
    const uint8_t* const paletteBytes = &memory[palette];

    int column = tileX;
    uint32_t tileRow = latchedTileRow();
    for (int dot = first; dot <= last;) {
        if (((dot - 1) & 7) == 0 && rendering) { // group start
            fetchTile(v);
            tileRow = latchedTileRow();
            column = fineX;
        }
        if (dot == lastPixelDot && rendering) incrementFineY();
        int end = std::min({last, ((dot - 1) | 7) + 1, dot + 7 - column});
        if (dot < lastPixelDot) end = std::min(end, lastPixelDot - 1);

        uint32_t pixels = tileRow >> (4 * column);
        for (int x = dot - 1; x < end; ++x, pixels >>= 4) {
            int entry = x >= firstBackgroundColumn ? static_cast<int>(pixels & 0xF) : 0;
            if (coverage[x] != 0) entry = spriteEntry(x, static_cast<uint8_t>(pixels & 3), mask, entry);
            // Palette memory keeps six bits per entry: a byte of $40 or more shows its low six bits.
            const uint8_t colour = paletteBytes[entry] & 0x3F;
            if (cacheRow[x] != colour) {
                cacheRow[x] = colour;
                std::memcpy(&pictureRow[x * 3], &colorTable[colour * 3], 3);
            }
        }
        column += end + 1 - dot;
        dot = end;

        if (column == 8) { // past the tile's last column
            column = 0;
            // With fine X 0 the last column is reached on the dot before the next group fetches
            // again from the same address: the fetch is skipped when that dot is in this run.
            if (!(rendering && (dot & 7) == 0 && dot < last)) {
                const bool lastColumn = (v & 0x1F) == 0x1F;
                fetchTile(lastColumn ? static_cast<uint16_t>((v & 0xFFE0) ^ 0x0400)
                                     : static_cast<uint16_t>(v + 1));
                tileRow = latchedTileRow();
            }
        }
        if ((dot & 7) == 0 && dot <= lastCoarseXDot && rendering) incrementCoarseX();
        ++dot;
    }
    tileX = static_cast<uint8_t>(column);
    if (rendering && last >= evaluationStart) evaluateSprites(std::max(first, evaluationStart), last);
}

void PPU::publishFrame() {
    std::lock_guard lock(frameLock);
    frameBuffer = backBuffer;
}

} // namespace NES
