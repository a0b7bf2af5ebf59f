#include "cartridge/cnrom.h"

#include "cartridge/mapping.h"
#include "cartridge/state_block.h"
#include "common/serializer.h"
#include "ppu/ppu.h"

namespace NES {

// All eight bits of the value select a bank, wrapped around the CHR ROM. A cartridge without
// CHR ROM has no bank to select (and a bank count of 0), so its writes change nothing.
void CNROM::cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) {
    if (address < 0x8000) return;
    const int32_t banks = context.ppu->rom->chrSize / 0x2000;
    if (banks == 0) return;
    selectBank(context, value % banks * 8);
}

void CNROM::writeState(MapperContext&, uint8_t* block) {
    storeLittleEndian(block, bank);
}

void CNROM::readState(MapperContext& context, const uint8_t* block) {
    selectBank(context, loadLittleEndian<int32_t>(block));
}

// loadChr copies the window from the PPU's chrBank, so the bank goes there first.
void CNROM::selectBank(MapperContext& context, int32_t unit) {
    PPU& ppu = *context.ppu;
    bank = unit;
    ppu.chrBank = unit;
    loadChr(ppu, *ppu.rom);
}

void CNROM::serialize(Serializer& s) {
    s.field(bank);
}

} // namespace NES
