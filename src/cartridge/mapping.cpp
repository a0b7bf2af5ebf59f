#include "cartridge/mapping.h"

#include <algorithm>

#include "cartridge/bank_copy.h"
#include "core/console_output.h"
#include "cpu/cpu.h"
#include "persistence/battery.h"
#include "ppu/ppu.h"

namespace NES {

namespace {

constexpr int64_t kib = 1024;

} // namespace

void mapCartridge(CPU& cpu, ROM& rom, const SaveFolder& batteryDir) {
    cpu.memory.fill(0);
    cpu.attachCartridge(rom);
    if (rom.hasBattery) loadBatteryRam(cpu, batteryDir);

    const int64_t last16k = lastPrgUnit(cpu, 16 * kib);
    switch (rom.mapper->number) {
    case 0:
    case 3:
        // The whole program from $8000 on; a program above 32 KiB keeps only what fits.
        std::copy_n(rom.prgData.begin(), std::min<size_t>(rom.prgData.size(), 0x8000),
                    cpu.memory.begin() + 0x8000);
        break;
    case 1:
        copyPrgBank(cpu, 0x8000, 0, 16 * kib);
        copyPrgBank(cpu, 0xC000, last16k, 16 * kib);
        break;
    case 2:
        copyPrgBank(cpu, 0x8000, cpu.prgBank, 16 * kib);
        copyPrgBank(cpu, 0xC000, last16k, 16 * kib);
        break;
    case 4: copyPrgBank(cpu, 0xC000, last16k, 16 * kib); break;
    case 40:
        copyPrgBank(cpu, 0x6000, 48, 8 * kib);
        copyPrgBank(cpu, 0x8000, 32, 8 * kib);
        copyPrgBank(cpu, 0xA000, 40, 8 * kib);
        copyPrgBank(cpu, 0xE000, 56, 8 * kib);
        break;
    default: break;
    }
}

void loadChr(PPU& ppu, ROM& rom) {
    ppu.rom = &rom;
    ppu.mapper = rom.mapper.get();
    ppu.mirroring = rom.mirroring;
    ppu.mapperContext = MapperContext{&ppu.cpu, &ppu, ppu.cpu.apu};
    if (rom.chrSize > 0) {
        copyBank(ppu.memory.data(), rom.chrData.data(), rom.chrData.size(), ppu.chrBank, 0x2000);
    } else {
        say("CHR-RAM Copied.\n");
        rom.chrRam = ppu.memory.data();
    }
}

} // namespace NES
