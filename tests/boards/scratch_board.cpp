#include "scratch_board.h"

#include "cartridge/bank_copy.h"

namespace NES {

const BoardRow scratchBoardRow = {
    SCRATCH::boardNumber,
    "SCRATCH",
    nullptr,
    createBoard<SCRATCH>,
    {{{0x8000, 0, 8}, {0xA000, 8, 8}, {0xC000, -16, 16}}},
    false,
    1,
};

void SCRATCH::cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) {
    if (address >= 0x8000) selectBank(context, value);
}

void SCRATCH::writeState(MapperContext&, uint8_t* block) {
    block[0] = bank;
}

void SCRATCH::readState(MapperContext& context, const uint8_t* block) {
    selectBank(context, block[0]);
}

void SCRATCH::selectBank(MapperContext& context, uint8_t value) {
    bank = value;
    copyPrgBank(*context.cpu, 0xA000, bank * 8, 0x2000);
}

} // namespace NES
