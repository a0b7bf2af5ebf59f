/*
 * Runs the VRC interrupt counter. Control writes arm it, and the board's dot calls become CPU
 * cycles. Each cycle either clocks the counter directly or takes 3 from the prescaler, clocking
 * when it falls to 0 or below. store and load keep its six bytes.
 */
#include "cartridge/vrc_irq.h"

#include "cartridge/state_block.h"
#include "common/serializer.h"
#include "cpu/cpu.h"
#include "ppu/ppu.h"

namespace NES {

// Enabling restarts the count from the latch and the prescaler from a full line; any control
// write acknowledges a raised interrupt.
void VrcIrq::writeControl(MapperContext& context, uint8_t value) {
    control = value & 7;
    if (control & enabled) {
        counter = latch;
        prescaler = 341;
    }
    context.cpu->acknowledgeIrq(CPU::mapperIrq);
}

void VrcIrq::acknowledge(MapperContext& context) {
    context.cpu->acknowledgeIrq(CPU::mapperIrq);
    // The enable is rewritten from bit 0, so counting stops after the acknowledgement unless bit 0
    // was set.
    control = static_cast<uint8_t>((control & ~enabled) | ((control & enabledAfterAcknowledge) << 1));
}

void VrcIrq::cpuCycle(MapperContext& context) {
    if (control & cycleMode) {
        clock(context);
        return;
    }
    prescaler = static_cast<int16_t>(prescaler - 3);
    if (prescaler <= 0) {
        // Adding 341 rather than resetting keeps the remainder. From 341 the first clock comes on
        // cycle 114 with 340 left, then 114 cycles and 113, so clocks fall 114, 114, 113 cycles
        // apart.
        prescaler = static_cast<int16_t>(prescaler + 341);
        clock(context);
    }
}

void VrcIrq::clock(MapperContext& context) {
    // From latch $FD the interrupt comes on the third clock ($FE, $FF, then reload), which is 256
    // minus the latch in general.
    if (counter == 0xFF) {
        counter = latch;
        context.cpu->assertIrq(CPU::mapperIrq, context.ppu->dotCount);
    } else {
        ++counter;
    }
}

void VrcIrq::serialize(Serializer& s) {
    s.field(latch);
    s.field(control);
    s.field(counter);
    s.field(prescaler, int16_t{1}, int16_t{341});
    s.field(dotPhase, uint8_t{0}, uint8_t{2});
}

void VrcIrq::store(uint8_t* at) const {
    at[0] = latch;
    at[1] = control;
    at[2] = counter;
    storeLittleEndian(at + 3, prescaler);
    at[5] = dotPhase;
}

void VrcIrq::load(const uint8_t* at) {
    latch = at[0];
    control = at[1] & 7;
    counter = at[2];
    prescaler = loadLittleEndian<int16_t>(at + 3);
    if (prescaler <= 0 || prescaler > 341) prescaler = 341;
    dotPhase = at[5] % 3;
}

} // namespace NES
