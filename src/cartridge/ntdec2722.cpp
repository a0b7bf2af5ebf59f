#include "cartridge/ntdec2722.h"

#include "cartridge/bank_copy.h"
#include "common/serializer.h"
#include "cpu/cpu.h"
#include "ppu/ppu.h"

namespace NES {

void NTDEC2722::cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) {
    switch (address >> 13) {
    case 4: // $8000-$9FFF: stop and rewind the timer, and acknowledge its interrupt
        irqEnabled = false;
        irqCounter = irqPeriod;
        context.cpu->acknowledgeIrq(CPU::mapperIrq);
        break;
    case 5: irqEnabled = true; break;                                    // $A000-$BFFF
    case 7: copyPrgBank(*context.cpu, 0xC000, value * 8, 0x2000); break; // $E000-$FFFF
    default: break;                                                      // $C000-$DFFF has no register
    }
}

void NTDEC2722::ppuDot(MapperContext& context) {
    if (!irqEnabled) return;
    if (--irqCounter == 0) {
        context.cpu->assertIrq(CPU::mapperIrq, context.ppu->dotCount); // as the dot just run ends
        irqCounter = irqPeriod;
    }
}

void NTDEC2722::serialize(Serializer& s) {
    s.field(irqCounter);
    s.field(irqEnabled);
}

} // namespace NES
