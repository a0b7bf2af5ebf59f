#include "core/console_output.h"
#include "cpu/cpu.h"
#include "ppu/ppu.h"

namespace NES {

namespace {
constexpr int dotsPerLine = 341;
constexpr int linesPerFrame = 262;
constexpr int vblankLine = 241;
constexpr int preRenderLine = 261;
} // namespace

void PPU::step() {
    if (scanline == vblankLine && cycle == 1 && !vblank) {
        vblank = true;
        {
            std::lock_guard lock(frameLock);
            frameBuffer = backBuffer;
        }
        if (!nmiSuppressed) nmiOccurred = true;
        if (!vblankSuppressed) ppustatus |= 0x80;
    } else if (scanline == preRenderLine && cycle == 1) {
        nmiOccurred = nmiSuppressed = vblankSuppressed = false;
        ppustatus &= 0x1F;
        vblank = false;
    }
    ++dotCount;
    if (++cycle == dotsPerLine) {
        cycle = 0;
        if (++scanline == linesPerFrame) {
            scanline = 0;
            ++frameCount;
        }
    }
    if (mapper->watchesDots && (mapper->dotCycle < 0 || mapper->dotCycle == cycle))
        mapper->ppuDot(mapperContext);
}

bool PPU::runUntil(int64_t targetDot) {
    while (dotCount < targetDot) {
        const int64_t frame = frameCount;
        step();
        if (frameCount != frame) return true;
    }
    return false;
}

void PPU::printRegisterDump() const {
    say("PPU REGISTERS: ");
    say("VBLANK: %i, PPUCTRL: %02x, PPUMASK: %02x, PPUSTATUS: %02x, OAMADDR: N/A (so far), PPUADDR: %04x\n",
        vblank ? 1 : 0, ppuctrl, ppumask, ppustatus, v);
    say("scanline: %i, cycle: %i\n", scanline, cycle);
}

} // namespace NES
