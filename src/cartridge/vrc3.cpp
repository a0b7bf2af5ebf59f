/*
 * Decodes CPU writes for the VRC3. They load the 16-bit latch a nibble at a time, set the
 * interrupt control, acknowledge an interrupt, or switch the 16 KiB PRG bank at $8000. cpuCycle is
 * run by the header's ppuDot every third dot while the counter is enabled; it counts up and
 * reloads on overflow. The state block is seven bytes: bank, latch and counter little-endian,
 * control, dot phase.
 */
#include "cartridge/vrc3.h"

#include "cartridge/bank_copy.h"
#include "cartridge/state_block.h"
#include "common/serializer.h"
#include "cpu/cpu.h"
#include "ppu/ppu.h"

namespace NES {

void VRC3::cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) {
    const int nibble = (address >> 12) - 8; // $8000-$BFFF: latch bits 0-3 ... 12-15
    switch (address >> 12) {
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB:
        // Writing $A000 with 7 gives nibble 2, so latch bits 8-11 become 7 and the other twelve
        // bits are kept.
        latch = static_cast<uint16_t>((latch & ~(0xF << (4 * nibble))) | ((value & 0xF) << (4 * nibble)));
        break;
    case 0xC: // control: enabling reloads the counter; acknowledges
        control = value & 7;
        if (control & enabled) counter = latch;
        context.cpu->acknowledgeIrq(CPU::mapperIrq);
        break;
    case 0xD: // acknowledge: bit 0 of the control decides whether counting goes on
        context.cpu->acknowledgeIrq(CPU::mapperIrq);
        // The enable is rewritten from bit 0, so counting stops after the acknowledgement unless
        // bit 0 was set.
        control = static_cast<uint8_t>((control & ~enabled) | ((control & 1) << 1));
        break;
    case 0xF:
        prgBank = value & 7;
        copyPrgBank(*context.cpu, 0x8000, prgBank * 16, 0x4000);
        break;
    default: break;
    }
}

void VRC3::cpuCycle(MapperContext& context) {
    // From latch $FFFE a 16-bit count interrupts on its second cycle ($FFFE to $FFFF, then
    // reload), which is 0x10000 minus the latch in general. In 8-bit mode the high byte stays as
    // it stands through reloads.
    const bool overflow = (control & eightBit) ? (counter & 0xFF) == 0xFF : counter == 0xFFFF;
    if (!overflow) {
        counter = (control & eightBit) ? static_cast<uint16_t>((counter & 0xFF00) | ((counter + 1) & 0xFF))
                                       : static_cast<uint16_t>(counter + 1);
        return;
    }
    counter = (control & eightBit) ? static_cast<uint16_t>((counter & 0xFF00) | (latch & 0xFF)) : latch;
    context.cpu->assertIrq(CPU::mapperIrq, context.ppu->dotCount);
}

void VRC3::writeState(MapperContext&, uint8_t* block) {
    block[0] = prgBank;
    storeLittleEndian(block + 1, latch);
    storeLittleEndian(block + 3, counter);
    block[5] = control;
    block[6] = dotPhase;
}

void VRC3::readState(MapperContext&, const uint8_t* block) {
    prgBank = block[0] & 7;
    latch = loadLittleEndian<uint16_t>(block + 1);
    counter = loadLittleEndian<uint16_t>(block + 3);
    control = block[5] & 7;
    dotPhase = block[6] % 3;
}

void VRC3::serialize(Serializer& s) {
    s.field(prgBank);
    s.field(latch);
    s.field(counter);
    s.field(control);
    s.field(dotPhase, uint8_t{0}, uint8_t{2});
}

} // namespace NES
