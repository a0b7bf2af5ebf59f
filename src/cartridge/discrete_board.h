#pragma once
#include "cartridge/mapper.h"
#include "common/mirroring.h"

namespace NES {

// Which bits of a discrete board's one register select what. A bank field is
// (value >> shift) AND mask; a CHR mask of 0 means the board has CHR-RAM and no CHR banking.
struct DiscreteWiring {
    uint8_t prgMask; // 32 KiB PRG bank at $8000
    uint8_t prgShift;
    uint8_t chrMask; // 8 KiB CHR bank at PPU $0000
    uint8_t chrShift;
    uint8_t screenBit; // one-screen table select: clear the first table, set the second; 0: none
    bool busConflicts; // the ROM drives the data bus too: the board latches value AND ROM byte
};

// The boards built of a single latch written anywhere in $8000-$FFFF (AxROM, Color Dreams,
// BNROM, GxROM): each is this class with its wiring.
class DiscreteBoard : public Mapper {
  public:
    void cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) override;
    void writeState(MapperContext& context, uint8_t* block) override;
    void readState(MapperContext& context, const uint8_t* block) override;
    void serialize(Serializer& serializer) override;

    uint8_t latch = 0; // the register as the board last latched it

  protected:
    DiscreteBoard(int32_t number, DiscreteWiring wiring) : Mapper(number), wiring(wiring) {
        firstWatchedWrite = 0x8000;
    }

  private:
    Mirroring screen() const;

    DiscreteWiring wiring;
};

} // namespace NES
