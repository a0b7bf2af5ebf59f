/*
 * Decodes CPU writes for VRC2 and VRC4 boards and copies the chosen PRG and CHR banks into the CPU
 * and PPU memory images whenever a register changes. The register within each 4 KiB block is built
 * from the two address lines named in pins, so one decoder serves every wiring. VRC2 boards mask
 * banks narrower and leave out the PRG mode and the interrupt registers. The state block holds the
 * PRG banks, mirroring, mode, eight 16-bit CHR selects from byte 4, and the counter from byte 20.
 */
#include "cartridge/vrc4.h"

#include "cartridge/bank_copy.h"
#include "cartridge/state_block.h"
#include "common/serializer.h"
#include "cpu/cpu.h"
#include "ppu/ppu.h"

namespace NES {

namespace {
constexpr Mirroring arrangements[4] = {Mirroring::vertical, Mirroring::horizontal, Mirroring::singleScreenA,
                                       Mirroring::singleScreenB};
} // namespace

void VRC4::cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) {
    // With bit0 = 0x01 and bit1 = 0x02, address $9002 gives register 2, which on a VRC4 sets the
    // PRG mode.
    const int reg = ((address & pins.bit0) ? 1 : 0) | ((address & pins.bit1) ? 2 : 0);
    switch (address >> 12) {
    case 0x8:
    case 0xA:
        prg[(address >> 13) & 1] = value & (pins.vrc2 ? 0x0F : 0x1F);
        mapPrg(context);
        break;
    case 0x9:
        if (pins.vrc2 || reg < 2) {
            mirroring = value & (pins.vrc2 ? 1 : 3);
            applyMirroring(context, true);
        } else {
            prgMode = value & 3;
            mapPrg(context);
        }
        break;
    case 0xF:
        if (pins.vrc2) break;
        switch (reg) {
        case 0: irq.writeLatchLow(value); break;
        case 1: irq.writeLatchHigh(value); break;
        case 2: irq.writeControl(context, value); break;
        default: irq.acknowledge(context); break;
        }
        break;
    default: { // $B000-$EFFF: CHR banks, each a low nibble and a high part
        // $C002 (register 2) selects bank (0xC - 0xB) * 2 + 1 = 3. Registers 0 and 1 of a block
        // address its even bank, and registers 2 and 3 its odd one.
        const int bank = ((address >> 12) - 0xB) * 2 + (reg >> 1);
        uint16_t& select = chr[bank];
        // Odd registers set the high part from bit 4 up, nine bits in all on a VRC4 and eight on a
        // VRC2, which is why readState keeps 0x1FF.
        if (reg & 1)
            select = static_cast<uint16_t>((select & 0x0F) | ((value & (pins.vrc2 ? 0x0F : 0x1F)) << 4));
        else
            select = static_cast<uint16_t>((select & ~0x0F) | (value & 0x0F));
        mapChr(context, bank);
        break;
    }
    }
}

// The second-last 8 KiB sit at $C000, or at $8000 when the mode swaps them with PRG bank 0.
void VRC4::mapPrg(MapperContext& context) {
    CPU& cpu = *context.cpu;
    const bool swapped = prgMode & 2;
    copyPrgBank(cpu, swapped ? 0xC000 : 0x8000, prg[0] * 8, 0x2000);
    copyPrgBank(cpu, 0xA000, prg[1] * 8, 0x2000);
    copyPrgBank(cpu, swapped ? 0x8000 : 0xC000, lastPrgUnit(cpu, 0x4000), 0x2000);
}

void VRC4::mapChr(MapperContext& context, int bank) {
    copyChrBank(*context.ppu, static_cast<uint16_t>(bank * 0x400),
                pins.chrHalved ? chr[bank] >> 1 : chr[bank], 0x400);
}

void VRC4::applyMirroring(MapperContext& context, bool switching) {
    if (switching)
        switchMirroring(*context.ppu, arrangements[mirroring]);
    else
        context.ppu->mirroring = arrangements[mirroring];
}

void VRC4::writeState(MapperContext&, uint8_t* block) {
    block[0] = prg[0];
    block[1] = prg[1];
    block[2] = mirroring;
    block[3] = prgMode;
    // Bytes 4-19 hold each CHR select as two little-endian bytes, so the interrupt state starts at
    // byte 20.
    for (int bank = 0; bank < 8; ++bank) storeLittleEndian(block + 4 + 2 * bank, chr[bank]);
    irq.store(block + 20);
}

// The banks come back with the memory images, the name tables in the arrangement saved.
void VRC4::readState(MapperContext& context, const uint8_t* block) {
    prg[0] = block[0] & 0x1F;
    prg[1] = block[1] & 0x1F;
    mirroring = block[2] & 3;
    prgMode = block[3] & 3;
    for (int bank = 0; bank < 8; ++bank) chr[bank] = loadLittleEndian<uint16_t>(block + 4 + 2 * bank) & 0x1FF;
    irq.load(block + 20);
    applyMirroring(context, false);
}

void VRC4::serialize(Serializer& s) {
    s.field(prg);
    s.field(mirroring, uint8_t{0}, uint8_t{3});
    s.field(prgMode);
    s.field(chr);
    irq.serialize(s);
}

} // namespace NES
