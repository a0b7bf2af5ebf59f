#pragma once
#include "cartridge/mapper.h"
#include "common/mirroring.h"

namespace NES {

// Where a discrete board's PRG bank goes: 32 KiB at $8000, or 16 KiB at $8000 (the last 16 KiB
// fixed at $C000) or at $C000 (the first fixed at $8000).
enum class PrgSwitching : uint8_t { whole32k, low16k, high16k };

// Which bits of a discrete board's one register select what. A bank field is
// (value >> shift) AND mask; a CHR mask of 0 means the board has CHR-RAM and no CHR banking.
struct DiscreteWiring {
    uint8_t prgMask; // the PRG bank
    uint8_t prgShift;
    uint8_t chrMask; // 8 KiB CHR bank at PPU $0000
    uint8_t chrShift;
    uint8_t screenBit; // one-screen table select: clear the first table, set the second; 0: none
    bool busConflicts; // the ROM drives the data bus too: the board latches value AND ROM byte
    PrgSwitching prg = PrgSwitching::whole32k;
    uint8_t verticalBit = 0; // set: vertical mirroring, clear: horizontal; 0: no such control
    // The register answers writes to the addresses with (address AND registerMask) = registerBase.
    uint16_t registerBase = 0x8000;
    uint16_t registerMask = 0x8000;
};

// The boards built of a single latch (AxROM, Color Dreams, BNROM, GxROM and those of
// discrete_boards.h): each is this class with its wiring.
class DiscreteBoard : public Mapper {
  public:
    void cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) override;
    void writeState(MapperContext& context, uint8_t* block) override;
    void readState(MapperContext& context, const uint8_t* block) override;
    void serialize(Serializer& serializer) override;

    uint8_t latch = 0; // the register as the board last latched it

  protected:
    DiscreteBoard(int32_t number, DiscreteWiring wiring) : Mapper(number), wiring(wiring) {
        firstWatchedWrite = wiring.registerBase;
    }

  private:
    Mirroring screen() const;
    bool controlsMirroring() const { return wiring.screenBit != 0 || wiring.verticalBit != 0; }

    DiscreteWiring wiring;
};

} // namespace NES
