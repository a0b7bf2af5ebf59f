#include <algorithm>
#include <cstring>

#include "ppu/pattern_lanes.h"
#include "ppu/ppu.h"
#include "ppu/register_bits.h"

// OAM holds 64 sprites of (Y, tile, attributes, X); a sprite's top row is line Y + 1. While a
// line is drawn, the sprites of the next line are searched for (at most eight of them), and
// at dot 257 they become the line's own list.
namespace NES {

namespace {
constexpr int maxLineSprites = 8;

int spriteHeight(uint8_t ppuctrl) {
    return (ppuctrl & PPUCTRL::tallSprites) ? 16 : 8;
}

// Whether a sprite whose top row is line y1 (Y + 1) has a row on `line` (1-240: the search of
// line 239 compares its Ys as any other, for a line that is not drawn).
bool onLine(uint8_t y1, int line, int h) {
    return y1 != 0 && static_cast<unsigned>(line - y1) < static_cast<unsigned>(h);
}

// The search: dots 1-64 clear the list, then from dot 65 on each sprite's Y is read on an odd
// dot and compared on the even one after; a sprite on the line has its other three bytes
// copied in the three dot pairs that follow, one not on it is passed after its pair.
constexpr int examineStep = 2;
constexpr int copyStep = PPU::evaluationCopyDots;
constexpr int firstExamination = PPU::evaluationStart + 1;

// What a free slot of the list holds at the fetches: $FF in every byte (Y $FF puts the top row on
// line 0; the attributes flip both ways).
constexpr PPU::SpriteEntry freeSlot{0x00, 0xFF, 0xFF, 0xFF};
} // namespace

void PPU::clearSpriteList() {
    secondaryOam.fill(SpriteEntry{0xFF, 0xFF, 0xFF, 0xFF});
    evalIndex = 0;
    overflowIndex = 0;
    evalDone = false;
    evalNextDot = firstExamination;
    spriteCount = 0;
    sprite0Next = false;
}

// The search steps of the dots of the range. Nothing else within a run of dots reads what the
// search touches, so the dot loop hands the steps over in one batch, worked on in locals.
void PPU::evaluateSprites(int firstDot, int lastDot) {
    const int h = spriteHeight(ppuctrl);
    const int next = scanline + 1;
    const auto take = [&](int slot, int index, uint8_t y1) {
        secondaryOam[slot] = {y1, OAM[(index + 1) & 0xFF], OAM[(index + 2) & 0xFF], OAM[(index + 3) & 0xFF]};
        if (index == 0) sprite0Next = true;
    };
    // A whole search that finds fewer than eight examines all 64 sprites, takes those on the
    // line in OAM order and ends where it began; the count says when the last one is found.
    if (firstDot <= firstExamination && lastDot == lastPixelDot && evalNextDot == firstExamination) {
        const SpriteRows& lines = spriteLines();
        const int count = lines.count[next];
        if (count < maxLineSprites) {
            for (int found = 0; found < count; ++found) {
                const int index = 4 * lines.first[next][found];
                take(found, index, static_cast<uint8_t>(OAM[index] + 1));
            }
            spriteCount = static_cast<uint8_t>(count);
            evalDone = true;
            evalNextDot = lastPixelDot + 1;
            return;
        }
    }
    int dot = std::max<int>(evalNextDot, firstDot); // a search paused while rendering was off goes on
    int index = evalIndex;
    int found = spriteCount;
    bool done = evalDone;
    for (; !done && found < maxLineSprites && dot <= lastDot;) {
        const uint8_t y1 = static_cast<uint8_t>(OAM[index] + 1);
        const bool taken = onLine(y1, next, h);
        if (taken) take(found++, index, y1);
        dot += taken ? copyStep : examineStep;
        index = (index + 4) & 0xFF;
        if (index == 0) done = true;
    }
    // Once eight are found, each dot pair is a step of the hardware's overflow search: it goes
    // on reading a Y from a byte offset that steps along with every miss, so it checks tile,
    // attribute and X bytes as if they were Y values. It ends with the last sprite in OAM: it
    // does not start over at sprite 0. The flag comes at the dot that compares the Y found on
    // the line.
    for (; found == maxLineSprites && !done && dot <= lastDot; dot += examineStep) {
        const int d = scanline - OAM[(index + overflowIndex) & 0xFF];
        if (d >= 0 && d < h) {
            ppustatus |= PPUSTATUS::spriteOverflow;
            done = true; // nothing the search does after it is seen
            break;
        }
        overflowIndex = (overflowIndex + 1) & 3;
        index = (index + 4) & 0xFF;
        if (index == 0) done = true;
    }
    spriteCount = static_cast<uint8_t>(found);
    evalIndex = static_cast<uint8_t>(index);
    evalDone = done;
    evalNextDot = static_cast<int16_t>(done ? lastPixelDot + 1 : dot);
}

// Worked out again whenever OAM (written through $2004, by DMA, through a memory view or by a
// snapshot) or the sprite height is not what the counts were worked out from: most lines of
// most frames have no sprite, and their search then costs at most a comparison; the others take
// their sprites from the lists.
const PPU::SpriteRows& PPU::spriteLines() const {
    const int h = spriteHeight(ppuctrl);
    if (h != spriteRows.height || reference ||
        (!spriteRows.compared && std::memcmp(OAM.data(), spriteRows.oam.data(), OAM.size()) != 0)) {
        spriteRows.oam = OAM;
        spriteRows.height = h;
        spriteRows.count.fill(0);
        for (int i = 0; i < 64; ++i) {
            const uint8_t y1 = static_cast<uint8_t>(OAM[4 * i] + 1);
            if (y1 == 0 || y1 > visibleLines) continue;
            for (int line = y1; line < std::min(y1 + h, visibleLines + 1); ++line) {
                uint8_t& count = spriteRows.count[line];
                if (count < maxLineSprites) spriteRows.first[line][count] = static_cast<uint8_t>(i);
                ++count;
            }
        }
    }
    spriteRows.compared = true;
    return spriteRows;
}

// Dot 257. Without rendering the list stays, and its entries keep counting visible dots, so
// one that started in the last columns finishes at the left of the next line.
void PPU::loadLineSprites(bool rendering) {
    if (a12Watched) noteTallSlots();
    if (rendering) {
        if (mapper->watchesPatternFetches) [[unlikely]]
            fetchSpritePatterns();
        // The list line 239 finds is for a line not drawn: the pre-render line searches for no
        // sprites, so line 0 has none.
        const int count = scanline == visibleLines - 1 ? 0 : spriteCount;
        std::copy_n(secondaryOam.begin(), count, lineSprites.begin());
        lineSpriteCount = static_cast<int8_t>(count);
        sprite0OnLine = sprite0Next && count != 0;
        spriteLinesSinceLoad = 0;
    } else if (spriteLinesSinceLoad < 2) {
        ++spriteLinesSinceLoad;
    } else {
        return; // the coverage is empty and stays so
    }
    if (!coverageEmpty) spriteCoverage.fill(0);
    coverageEmpty = true;
    const int base = spriteLinesSinceLoad * width;
    for (int i = 0; i < lineSpriteCount; ++i) {
        const int first = std::max(0, lineSprites[i].x - base);
        const int last = std::min(width - 1, lineSprites[i].x + 7 - base);
        if (first > last) continue;
        // Eight columns at once, the window moved left at the right edge.
        const int at = std::min(first, width - 8);
        const uint64_t columns = firstLanes(last + 1 - first) << (8 * (first - at));
        storeLanes(&spriteCoverage[at],
                   loadLanes(&spriteCoverage[at]) | (lanes(static_cast<uint8_t>(1 << i)) & columns));
        coverageEmpty = false;
    }
}

// Dots 257-320, for a board that watches pattern fetches: the pattern rows of the next line's
// sprites, slot by slot, the board hearing of each read as it comes, so a slot reads from the
// bank an earlier slot switched in, and the line's background, fetched after, too.
// Free slots fetch tile $FF, which in 8x16 mode is the pair $FE/$FF of $1000, the row choosing
// which. The search writes the Y of each sprite it examines into the first free slot, so that one
// holds the Y of sprite 63 unless sprite 63 was found (and is the last sprite of the list).
// An entry not on the next line is fetched as a free slot: the list is not cleared while sprites
// are hidden, where the hardware's search would have emptied it. In 8x8 mode tile $FF is no
// latch tile, and nothing draws from a free slot: those fetches are left out.
void PPU::fetchSpritePatterns() {
    const int h = spriteHeight(ppuctrl);
    const int next = scanline + 1;
    SpriteEntry firstFree = freeSlot;
    const auto lastY1 = static_cast<uint8_t>(OAM[252] + 1);
    if (!onLine(lastY1, next, h)) firstFree.y1 = lastY1;
    const int slots = h == 16 ? maxLineSprites : spriteCount;
    for (int slot = 0; slot < slots; ++slot) {
        const SpriteEntry& sprite = slot < spriteCount && onLine(secondaryOam[slot].y1, next, h)
                                        ? secondaryOam[slot]
                                    : slot == spriteCount ? firstFree
                                                          : freeSlot;
        // Only the row's low bits reach the address: a free slot's row wraps within its tile.
        const int address = spritePatternAddress(sprite, static_cast<uint8_t>((next - sprite.y1) & (h - 1)));
        spritePatterns[slot] = {memory[address], memory[address + 8]};
        if (Mapper::isLatchAddress(static_cast<uint16_t>(address + 8)))
            mapper->ppuPatternFetch(mapperContext, static_cast<uint16_t>(address + 8));
    }
}

// The address of the low pattern byte of `row` (counted from the sprite's top, before any
// flip) of `sprite`; the high byte lies eight above. Below $2000: no mirroring needed.
int PPU::spritePatternAddress(const SpriteEntry& sprite, uint8_t row) const {
    const int h = spriteHeight(ppuctrl);
    const bool tall = h == 16;
    const int table = tall ? (sprite.tile & 1) : ((ppuctrl >> 3) & 1);
    const uint8_t topTile = tall ? (sprite.tile & 0xFE) : sprite.tile;
    if (sprite.attributes & 0x80) row = static_cast<uint8_t>(h - 1 - row);
    return table * 0x1000 + static_cast<uint8_t>(topTile + (row >> 3)) * 16 + (row & 7);
}

// The sprite shown at each column of the run (x = dot - 1) that some entry covers: the
// lowest-numbered entry drawing there with an opaque pixel, whose behind-background bit decides
// for all sprites at that dot. Each entry's pattern row is read once for the run; entries are
// laid down from the last, so lower ones win.
void PPU::spriteRow(int first, int last, uint8_t* row) const {
    std::memset(row + first - 1, 0, static_cast<size_t>(last + 1 - first));
    const int drawnBefore = spriteLinesSinceLoad * width; // visible dots counted before this line
    for (int i = lineSpriteCount - 1; i >= 0; --i) {
        const SpriteEntry& sprite = lineSprites[i];
        const int from = std::max(first - 1, sprite.x - drawnBefore);
        const int to = std::min(last - 1, sprite.x + 7 - drawnBefore);
        if (from > to) continue;
        PatternRow pattern;
        if (mapper->watchesPatternFetches) [[unlikely]] {
            pattern = spritePatterns[i];
        } else {
            const int address = spritePatternAddress(sprite, static_cast<uint8_t>(scanline - sprite.y1));
            pattern = {memory[address], memory[address + 8]};
        }
        const auto shown = static_cast<uint8_t>(0x10 | (sprite.attributes & 3) << 2 |
                                                ((sprite.attributes & 0x20) ? spriteBehind : 0) |
                                                (i == 0 && sprite0OnLine ? spriteZero : 0));
        uint64_t pixels = pixelLanes(pattern.low, pattern.high);          // the sprite's column c in lane c
        if (sprite.attributes & 0x40) pixels = __builtin_bswap64(pixels); // flipped: the lanes the other way
        pixels >>= 8 * (drawnBefore + from - sprite.x);
        // Lane k is column from + k; the lanes past `to` stay as they are (the row has room for
        // the eight from its last column on).
        const uint64_t laid = opaqueLanes(pixels) & firstLanes(to + 1 - from);
        storeLanes(&row[from], (loadLanes(&row[from]) & ~laid) | ((pixels | lanes(shown)) & laid));
    }
}

} // namespace NES
