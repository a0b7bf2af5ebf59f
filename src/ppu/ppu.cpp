#include "ppu/ppu.h"

#include "cartridge/mapping.h"
#include "cpu/cpu.h"

namespace NES {

PPU::PPU(CPU& cpu)
    : cpu(cpu), ppuctrl(cpu.memory[0x2000]), ppumask(cpu.memory[0x2001]), ppustatus(cpu.memory[0x2002]) {
    cpu.ppu = this;
    if (cpu.rom != nullptr) loadChr(*this, *cpu.rom);
}

} // namespace NES
