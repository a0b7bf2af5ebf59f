#include "apu/apu.h"
#include "cpu/cpu.h"

namespace NES {

void Pulse::clockSweep(uint8_t sweep, uint16_t negateBias) {
    const auto change = static_cast<uint16_t>(period >> (sweep & 7));
    const auto sum = static_cast<uint16_t>((sweep & 0x08) ? period - change - negateBias : period + change);
    // The adder is 16 bits wide; a result below zero (as a signed value) clamps to 0.
    const uint16_t target = static_cast<int16_t>(sum) < 0 ? 0 : sum;
    sweepMute = period < 8 || target > 0x7FF;
    const auto dividerPeriod = static_cast<uint8_t>((sweep >> 4) & 7);
    if (sweepDivider == 0) {
        // Taken over even while muted or with shift 0: the mute only silences the output.
        if (sweep & 0x80) period = target;
        sweepDivider = dividerPeriod;
        sweepReload = false;
    } else if (sweepReload) {
        sweepDivider = dividerPeriod;
        sweepReload = false;
    } else {
        --sweepDivider;
    }
}

void APU::clockSweeps() {
    runTimers(); // the ticks before this one ran at the old periods
    pulse[0].clockSweep(cpu->memory[0x4001], 0);
    pulse[1].clockSweep(cpu->memory[0x4005], 1);
}

} // namespace NES
