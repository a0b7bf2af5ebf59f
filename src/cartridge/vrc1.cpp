#include "cartridge/vrc1.h"

#include "cartridge/bank_copy.h"
#include "common/serializer.h"
#include "cpu/cpu.h"
#include "ppu/ppu.h"

namespace NES {

namespace {
Mirroring arrangement(uint8_t control) {
    return (control & 1) ? Mirroring::horizontal : Mirroring::vertical;
}
} // namespace

void VRC1::cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) {
    switch (address >> 12) {
    case 0x8:
    case 0xA:
    case 0xC: {
        const int window = (address >> 13) & 3; // 0, 1, 2 for $8000, $A000, $C000
        prg[window] = value & 0x0F;
        copyPrgBank(*context.cpu, static_cast<uint16_t>(0x8000 + window * 0x2000), prg[window] * 8, 0x2000);
        break;
    }
    case 0x9:
        control = value & 7;
        if (context.ppu->mirroring != Mirroring::fourScreen)
            switchMirroring(*context.ppu, arrangement(control));
        mapChr(context, 0);
        mapChr(context, 1);
        break;
    case 0xE:
    case 0xF:
        chr[address >> 12 & 1] = value & 0x0F;
        mapChr(context, address >> 12 & 1);
        break;
    default: break; // $B000 and $D000 hold no register
    }
}

void VRC1::mapChr(MapperContext& context, int half) {
    const int bank = chr[half] | ((control >> (1 + half)) & 1) << 4;
    copyChrBank(*context.ppu, static_cast<uint16_t>(half * 0x1000), bank * 4, 0x1000);
}

void VRC1::writeState(MapperContext&, uint8_t* block) {
    block[0] = prg[0];
    block[1] = prg[1];
    block[2] = prg[2];
    block[3] = control;
    block[4] = chr[0];
    block[5] = chr[1];
}

// The banks come back with the memory images, the name tables in the arrangement saved.
void VRC1::readState(MapperContext& context, const uint8_t* block) {
    for (int window = 0; window < 3; ++window) prg[window] = block[window] & 0x0F;
    control = block[3] & 7;
    chr[0] = block[4] & 0x0F;
    chr[1] = block[5] & 0x0F;
    if (context.ppu->mirroring != Mirroring::fourScreen) context.ppu->mirroring = arrangement(control);
}

void VRC1::serialize(Serializer& s) {
    s.field(prg);
    s.field(control);
    s.field(chr);
}

} // namespace NES
