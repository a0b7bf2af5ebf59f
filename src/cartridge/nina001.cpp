#include "cartridge/nina001.h"

#include <algorithm>

#include "cartridge/bank_copy.h"
#include "common/serializer.h"
#include "cpu/cpu.h"
#include "ppu/ppu.h"

namespace NES {

void NINA001::cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) {
    switch (address) {
    case 0x7FFD:
        prgBank = value & 0x01;
        copyPrgBank(*context.cpu, 0x8000, prgBank * 32, 0x8000);
        break;
    case 0x7FFE:
    case 0x7FFF: {
        const int half = address - 0x7FFE;
        chrBanks[half] = value & 0x0F;
        copyChrBank(*context.ppu, static_cast<uint16_t>(half * 0x1000), chrBanks[half] * 4, 0x1000);
        break;
    }
    default: break; // $8000-$FFFF: nothing there
    }
}

void NINA001::writeState(MapperContext&, uint8_t* block) {
    block[0] = prgBank;
    std::copy_n(chrBanks, 2, block + 1);
}

// The banks come back with the memory images.
void NINA001::readState(MapperContext&, const uint8_t* block) {
    prgBank = block[0];
    std::copy_n(block + 1, 2, chrBanks);
}

void NINA001::serialize(Serializer& s) {
    s.field(prgBank);
    s.field(chrBanks);
}

} // namespace NES
