#include "cartridge/discrete_board.h"

#include "cartridge/bank_copy.h"
#include "common/serializer.h"
#include "cpu/cpu.h"
#include "ppu/ppu.h"

namespace NES {

void DiscreteBoard::cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) {
    if ((address & wiring.registerMask) != wiring.registerBase) return;
    // With a bus conflict the ROM byte at the written address pulls down every bit it holds
    // low; programs write a value equal to the byte there to be safe.
    latch = wiring.busConflicts ? value & context.cpu->memory[address] : value;
    const int bank = (latch >> wiring.prgShift) & wiring.prgMask;
    switch (wiring.prg) {
    case PrgSwitching::whole32k: copyPrgBank(*context.cpu, 0x8000, bank * 32, 0x8000); break;
    case PrgSwitching::low16k: copyPrgBank(*context.cpu, 0x8000, bank * 16, 0x4000); break;
    case PrgSwitching::high16k: copyPrgBank(*context.cpu, 0xC000, bank * 16, 0x4000); break;
    }
    if (wiring.chrMask != 0)
        copyChrBank(*context.ppu, 0x0000, ((latch >> wiring.chrShift) & wiring.chrMask) * 8, 0x2000);
    if (controlsMirroring()) switchMirroring(*context.ppu, screen());
}

void DiscreteBoard::writeState(MapperContext&, uint8_t* block) {
    block[0] = latch;
}

// The banks come back with the memory images, the name tables too, in the arrangement saved.
void DiscreteBoard::readState(MapperContext& context, const uint8_t* block) {
    latch = block[0];
    if (controlsMirroring()) context.ppu->mirroring = screen();
}

Mirroring DiscreteBoard::screen() const {
    if (wiring.verticalBit != 0)
        return (latch & wiring.verticalBit) ? Mirroring::vertical : Mirroring::horizontal;
    return (latch & wiring.screenBit) ? Mirroring::singleScreenB : Mirroring::singleScreenA;
}

void DiscreteBoard::serialize(Serializer& s) {
    s.field(latch);
}

} // namespace NES
