#include "cpu/cpu.h"
#include "ppu/ppu.h"

namespace NES {

// Placeholder register file: every write is stored as written, every read gives the stored byte.
uint8_t PPU::writeRegister(uint16_t, uint8_t value) {
    return value;
}

uint8_t PPU::readRegister(uint16_t address) {
    return cpu.memory[address];
}

uint16_t PPU::mirrorAddress(uint16_t address) const {
    return address;
}

} // namespace NES
