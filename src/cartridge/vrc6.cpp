/*
 * Decodes CPU writes for the VRC6 boards. PRG and CHR bank writes are copied into the CPU and PPU
 * memory images at once, and $B003 switches the name-table arrangement. $9000-$B002 go to the
 * sound channels and $F000-$F002 to the shared interrupt counter. The state block holds the two
 * PRG banks, the control and the eight CHR banks, then six bytes of counter from byte 11 and
 * thirty of sound from byte 17.
 */
#include "cartridge/vrc6.h"

#include "apu/apu.h"
#include "cartridge/bank_copy.h"
#include "common/serializer.h"
#include "cpu/cpu.h"
#include "ppu/ppu.h"

namespace NES {

namespace {
constexpr Mirroring arrangements[4] = {Mirroring::vertical, Mirroring::horizontal, Mirroring::singleScreenA,
                                       Mirroring::singleScreenB};
Mirroring arrangement(uint8_t control) {
    return arrangements[(control >> 2) & 3];
}
} // namespace

void VRC6::cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) {
    const bool a0 = address & 1, a1 = address & 2;
    // On mapper 26 the lines swap, so $9001 (A0 set) is register 2 there but register 1 on mapper
    // 24.
    const int reg = number == 26 ? (a1 ? 1 : 0) | (a0 ? 2 : 0) : (a0 ? 1 : 0) | (a1 ? 2 : 0);
    const int block = address >> 12;
    switch (block) {
    case 0x8:
        prg16k = value & 0x0F;
        copyPrgBank(*context.cpu, 0x8000, prg16k * 16, 0x4000);
        break;
    case 0x9:
    case 0xA:
    case 0xB:
        if (block == 0xB && reg == 3) {
            control = value;
            switchMirroring(*context.ppu, arrangement(control));
        } else if (block == 0x9 || reg < 3) {
            // The samples due so far are made with the channels as they were.
            context.apu->catchUp();
            // Block $9 is channel 0, and its register 3 reaches the frequency control. The
            // channels count in CPU cycles, passed here as twice the APU's cycle count.
            sound.write(2 * context.apu->apuCycles, block - 0x9, reg, value);
        }
        break;
    case 0xC:
        prg8k = value & 0x1F;
        copyPrgBank(*context.cpu, 0xC000, prg8k * 8, 0x2000);
        break;
    case 0xD:
    case 0xE: {
        // $D000-$D003 select banks 0-3 and $E000-$E003 banks 4-7. Each bank is mapped at bank *
        // $400 in pattern memory.
        const int bank = (block - 0xD) * 4 + reg;
        chr[bank] = value;
        copyChrBank(*context.ppu, static_cast<uint16_t>(bank * 0x400), value, 0x400);
        break;
    }
    default: // $F000 latch, $F001 control, $F002 acknowledge
        if (reg == 0)
            irq.writeLatch(value);
        else if (reg == 1)
            irq.writeControl(context, value);
        else if (reg == 2)
            irq.acknowledge(context);
        break;
    }
}

void VRC6::writeState(MapperContext&, uint8_t* block) {
    block[0] = prg16k;
    block[1] = prg8k;
    block[2] = control;
    for (int bank = 0; bank < 8; ++bank) block[3 + bank] = chr[bank];
    irq.store(block + 11);
    sound.store(block + 11 + VrcIrq::stateBytes);
}

// The banks come back with the memory images, the name tables in the arrangement saved.
void VRC6::readState(MapperContext& context, const uint8_t* block) {
    prg16k = block[0] & 0x0F;
    prg8k = block[1] & 0x1F;
    control = block[2];
    for (int bank = 0; bank < 8; ++bank) chr[bank] = block[3 + bank];
    irq.load(block + 11);
    sound.load(block + 11 + VrcIrq::stateBytes);
    context.ppu->mirroring = arrangement(control);
}

void VRC6::serialize(Serializer& s) {
    s.field(prg16k);
    s.field(prg8k);
    s.field(control);
    s.field(chr);
    irq.serialize(s);
    sound.serialize(s);
}

} // namespace NES
