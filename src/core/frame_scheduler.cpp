#include "core/nes_unit.h"

// Time is counted in CPU cycles: one instruction runs, then the APU (one tick per two cycles)
// and the PPU (three dots per cycle) catch up with it. Because each catch-up compares counts,
// a step cut short by a raising callback loses nothing: the next step makes the work up.
void NESUnit::runStep() {
    cpu->step();
    const int64_t cycles = cpu->cycles;
    while (2 * apu->apuCycles < cycles) apu->tick();

    const int64_t targetDot = 3 * cycles;
    if (ppu->debugDump) [[unlikely]] {
        while (ppu->dotCount < targetDot) {
            const int64_t frame = ppu->frameCount;
            ppu->step();
            if (ppu->frameCount != frame) frameCallback();
            ppu->printRegisterDump();
        }
        return;
    }
    while (ppu->dotCount < targetDot) {
        if (ppu->runUntil(targetDot)) frameCallback();
    }
}

void NESUnit::runFrame() {
    const int64_t frame = ppu->frameCount;
    while (ppu->frameCount == frame) runStep();
}
