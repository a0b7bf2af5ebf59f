#include "cartridge/camerica.h"

#include "cartridge/bank_copy.h"
#include "common/serializer.h"
#include "cpu/cpu.h"
#include "ppu/ppu.h"

namespace NES {

void Camerica::cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) {
    if (address >= 0xC000) {
        prgBank = value & 0x0F;
        copyPrgBank(*context.cpu, 0x8000, prgBank * 16, 0x4000);
    } else if (address < 0xA000 && mirroringControl) {
        screen = (value >> 4) & 1;
        switchMirroring(*context.ppu, screenMirroring());
    }
}

void Camerica::writeState(MapperContext&, uint8_t* block) {
    block[0] = prgBank;
    block[1] = screen;
}

// The bank comes back with the CPU image, the name tables with the PPU image.
void Camerica::readState(MapperContext& context, const uint8_t* block) {
    prgBank = block[0];
    screen = block[1] & 1;
    if (mirroringControl) context.ppu->mirroring = screenMirroring();
}

void Camerica::serialize(Serializer& s) {
    s.field(prgBank);
    s.field(screen);
}

} // namespace NES
