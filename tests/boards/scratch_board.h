#pragma once
#include "cartridge/board_registry.h"
#include "cartridge/mapper.h"

namespace NES {

// A throw-away board added the way src/cartridge/README.md says, to show that those steps are
// all a board needs: any write to $8000-$FFFF selects the 8 KiB PRG bank at $A000.
class SCRATCH final : public Mapper {
  public:
    static constexpr int32_t boardNumber = 254;

    SCRATCH() : Mapper(boardNumber) { firstWatchedWrite = 0x8000; }
    void cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) override;
    void writeState(MapperContext& context, uint8_t* block) override;
    void readState(MapperContext& context, const uint8_t* block) override;

    uint8_t bank = 1;

  private:
    void selectBank(MapperContext& context, uint8_t value);
};

// Its row, registered by the tests at run time rather than written into the table.
extern const BoardRow scratchBoardRow;

} // namespace NES
