#include "cartridge/uxrom.h"

#include "cartridge/bank_copy.h"
#include "cartridge/state_block.h"
#include "common/serializer.h"
#include "cpu/cpu.h"

namespace NES {

namespace {
constexpr size_t bankSize = 0x4000;
} // namespace

// Any write to $8000-$FFFF selects the bank; only four bits of the value are wired.
void UxROM::cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) {
    if (address < 0x8000) return;
    selectBank(context, (value & 0x0F) * 16);
}

void UxROM::writeState(MapperContext&, uint8_t* block) {
    storeLittleEndian(block, bank);
}

void UxROM::readState(MapperContext& context, const uint8_t* block) {
    selectBank(context, loadLittleEndian<int32_t>(block));
}

// The CPU keeps its own copy of the bank because the cartridge mapping takes it from there.
// The fixed bank is copied again too, undoing anything stored over it through the views.
void UxROM::selectBank(MapperContext& context, int32_t unit) {
    CPU& cpu = *context.cpu;
    bank = unit;
    cpu.prgBank = unit;
    copyPrgBank(cpu, 0x8000, unit, bankSize);
    copyPrgBank(cpu, 0xC000, lastPrgUnit(cpu, bankSize), bankSize);
}

void UxROM::serialize(Serializer& s) {
    s.field(bank);
}

} // namespace NES
