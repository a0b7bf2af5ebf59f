#include "cartridge/discrete_board.h"

#include "cartridge/bank_copy.h"
#include "common/serializer.h"
#include "cpu/cpu.h"
#include "ppu/ppu.h"

namespace NES {

void DiscreteBoard::cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) {
    if (address < 0x8000) return;
    // With a bus conflict the ROM byte at the written address pulls down every bit it holds
    // low; programs write a value equal to the byte there to be safe.
    latch = wiring.busConflicts ? value & context.cpu->memory[address] : value;
    copyPrgBank(*context.cpu, 0x8000, ((latch >> wiring.prgShift) & wiring.prgMask) * 32, 0x8000);
    if (wiring.chrMask != 0)
        copyChrBank(*context.ppu, 0x0000, ((latch >> wiring.chrShift) & wiring.chrMask) * 8, 0x2000);
    if (wiring.screenBit != 0) switchMirroring(*context.ppu, screen());
}

void DiscreteBoard::writeState(MapperContext&, uint8_t* block) {
    block[0] = latch;
}

// The banks come back with the memory images, the name tables too, in the arrangement saved.
void DiscreteBoard::readState(MapperContext& context, const uint8_t* block) {
    latch = block[0];
    if (wiring.screenBit != 0) context.ppu->mirroring = screen();
}

Mirroring DiscreteBoard::screen() const {
    return (latch & wiring.screenBit) ? Mirroring::singleScreenB : Mirroring::singleScreenA;
}

void DiscreteBoard::serialize(Serializer& s) {
    s.field(latch);
}

} // namespace NES
