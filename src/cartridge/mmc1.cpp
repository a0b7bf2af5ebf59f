#include "cartridge/mmc1.h"

#include <algorithm>

#include "cartridge/bank_copy.h"
#include "common/serializer.h"
#include "cpu/cpu.h"
#include "ppu/ppu.h"

namespace NES {

namespace {

constexpr size_t prgHalf = 0x4000;
constexpr size_t chrHalf = 0x1000;
constexpr uint8_t powerOnControl = 0x0C; // single-screen, last 16 KiB fixed at $C000

} // namespace

void MMC1::cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) {
    if (address < 0x8000) return;
    if (value & 0x80) {
        shift = 0x10;
        applyControl(context, powerOnControl);
        return;
    }
    const bool complete = shift & 1; // the marker has reached bit 0: this is the fifth write
    shift = static_cast<uint8_t>((shift >> 1) | ((value & 1) << 4));
    if (!complete) return;

    const uint8_t v = shift;
    latch = v;
    PPU& ppu = *context.ppu;
    switch (address >> 13) {
    case 4: applyControl(context, v); break; // $8000-$9FFF control
    case 5:                                  // $A000-$BFFF CHR bank 0
        if (chrMode == 1)
            copyChrBank(ppu, 0x0000, v * 4, chrHalf);
        else
            copyChrBank(ppu, 0x0000, (v & 0x1E) * 4, 2 * chrHalf); // an 8 KiB bank ignores bit 0
        break;
    case 6: // $C000-$DFFF CHR bank 1, unused while one 8 KiB bank is mapped
        if (chrMode == 1) copyChrBank(ppu, 0x1000, v * 4, chrHalf);
        break;
    default: selectPrg(context, v); break; // $E000-$FFFF PRG bank
    }
    shift = 0x10;
}

void MMC1::applyControl(MapperContext& context, uint8_t control) {
    // Both one-screen settings show the first table here.
    static constexpr Mirroring arrangements[4] = {Mirroring::singleScreenA, Mirroring::singleScreenB,
                                                  Mirroring::vertical, Mirroring::horizontal};
    switchMirroring(*context.ppu, arrangements[control & 3]);

    chrMode = (control >> 4) & 1;
    prgMode = (control >> 2) & 3;
    // Only the fixed half of the new layout is known now; the switchable part waits for the
    // next PRG bank write.
    CPU& cpu = *context.cpu;
    if (prgMode == 2) copyPrgBank(cpu, 0x8000, 0, prgHalf);
    if (prgMode == 3) copyPrgBank(cpu, 0xC000, lastPrgUnit(cpu, prgHalf), prgHalf);
}

void MMC1::selectPrg(MapperContext& context, uint8_t value) {
    CPU& cpu = *context.cpu;
    switch (prgMode) {
    case 0:
    case 1: copyPrgBank(cpu, 0x8000, (value & 0x1E) * 16, 2 * prgHalf); break;
    case 2:
        copyPrgBank(cpu, 0x8000, 0, prgHalf);
        copyPrgBank(cpu, 0xC000, value * 16, prgHalf);
        break;
    default:
        copyPrgBank(cpu, 0x8000, value * 16, prgHalf);
        copyPrgBank(cpu, 0xC000, lastPrgUnit(cpu, prgHalf), prgHalf);
        break;
    }
}

void MMC1::serialize(Serializer& s) {
    s.field(prgMode);
    s.field(chrMode);
    s.field(shift);
    s.field(latch);
}

} // namespace NES
