#pragma once
#include "cartridge/mapper.h"
#include "common/mirroring.h"

namespace NES {

// MMC2 and MMC4: a switchable PRG bank at $8000, and two 4 KiB CHR halves whose bank each
// depends on a latch the PPU throws by fetching tile $FD or $FE from that half. Registers:
//   $A000 PRG bank        $B000 / $C000 CHR bank of $0000 for latch $FD / $FE
//   $F000 mirroring       $D000 / $E000 CHR bank of $1000 for latch $FD / $FE
class ChrLatchBoard : public Mapper {
  public:
    void cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) override;
    void ppuPatternFetch(MapperContext& context, uint16_t address) override;
    void writeState(MapperContext& context, uint8_t* block) override;
    void readState(MapperContext& context, const uint8_t* block) override;
    void serialize(Serializer& serializer) override;

    uint8_t prgBank = 0;
    uint8_t chrBanks[4] = {0, 0, 0, 0}; // $0000 for $FD, $0000 for $FE, $1000 for $FD, $1000 for $FE
    uint8_t latches[2] = {1, 1};        // per half: 0 after tile $FD, 1 after tile $FE
    uint8_t mirroringBit = 0;           // $F000 bit 0: 0 vertical, 1 horizontal

  protected:
    // `prgKib`: the size of the switchable bank; `anyRowThrowsLatch0`: whether every row of
    // tiles $FD/$FE in the $0000 half throws latch 0, or only the first (as on the MMC2).
    ChrLatchBoard(int32_t number, uint16_t prgKib, bool anyRowThrowsLatch0)
        : Mapper(number), prgKib(prgKib), anyRowThrowsLatch0(anyRowThrowsLatch0) {
        firstWatchedWrite = 0xA000;
        watchesPatternFetches = true;
    }

  private:
    void copyHalf(MapperContext& context, int half);

    uint16_t prgKib;
    bool anyRowThrowsLatch0;
};

} // namespace NES
