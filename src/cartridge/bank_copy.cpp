#include "cartridge/bank_copy.h"

#include <algorithm>
#include <cstring>

#include "cpu/cpu.h"
#include "ppu/ppu.h"

namespace NES {

size_t unitOffset(size_t size, int64_t unit) {
    const int64_t units = static_cast<int64_t>(size / 1024);
    if (units == 0) return 0;
    return static_cast<size_t>(((unit % units) + units) % units) * 1024;
}

void copyBank(uint8_t* destination, const uint8_t* source, size_t sourceSize, int64_t unit, size_t length) {
    if (sourceSize == 0) return;
    size_t position = unitOffset(sourceSize, unit);
    while (length > 0) {
        const size_t chunk = std::min(length, sourceSize - position);
        std::memmove(destination, source + position, chunk);
        destination += chunk;
        length -= chunk;
        position = 0;
    }
}

void copyPrgBank(CPU& cpu, uint16_t destination, int64_t unit, size_t length) {
    const std::vector<uint8_t>& prg = cpu.rom->prgData;
    copyBank(cpu.memory.data() + destination, prg.data(), prg.size(), unit, length);
}

void copyChrBank(PPU& ppu, uint16_t destination, int64_t unit, size_t length) {
    // Unit 0 is the start of whatever the CHR units address: the ROM, or the pattern area.
    copyBank(ppu.memory.data() + destination, ppu.rom->chrBankPointer(0), ppu.rom->chrBankSpace(), unit,
             length);
    ppu.patternsWritten();
}

void switchMirroring(PPU& ppu, Mirroring arrangement) {
    constexpr size_t nameTableSize = 0x400;
    uint8_t* nameTables = ppu.memory.data() + 0x2000;
    if (ppu.mirroring == Mirroring::horizontal && arrangement == Mirroring::vertical)
        std::memmove(nameTables + 0x400, nameTables + 0x800, nameTableSize);
    else if (ppu.mirroring == Mirroring::vertical && arrangement == Mirroring::horizontal)
        std::memmove(nameTables + 0x800, nameTables + 0x400, nameTableSize);
    ppu.mirroring = arrangement;
    ppu.nameTablesWritten();
}

int64_t lastPrgUnit(const CPU& cpu, size_t length) {
    return static_cast<int64_t>(cpu.rom->prgData.size() / 1024) - static_cast<int64_t>(length / 1024);
}

} // namespace NES
