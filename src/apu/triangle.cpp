#include "apu/apu.h"
#include "cpu/cpu.h"

namespace NES {

void Triangle::clockLinearCounter(uint8_t control) {
    if (linearReload)
        linearCounter = control & 0x7F;
    else if (linearCounter != 0)
        --linearCounter;
    // With the control bit set the reload repeats every quarter frame, holding the note.
    if (!(control & 0x80)) linearReload = false;
}

void APU::clockLinearCounter() {
    triangle.clockLinearCounter(cpu->memory[0x4008]);
}

} // namespace NES
