#pragma once
#include <cstdint>

#include "cartridge/mapper.h"

namespace NES {

// Mapper 75, the Konami VRC1: three switchable 8 KiB PRG banks at $8000, $A000 and $C000 (the
// last 8 KiB fixed at $E000), two 4 KiB CHR banks whose fifth bits sit with the mirroring bit
// in $9000.
class VRC1 final : public Mapper {
  public:
    VRC1() : Mapper(75) { firstWatchedWrite = 0x8000; }
    void cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) override;
    void writeState(MapperContext& context, uint8_t* block) override;
    void readState(MapperContext& context, const uint8_t* block) override;
    void serialize(Serializer& serializer) override;

    uint8_t prg[3] = {0, 1, 2};
    uint8_t control = 0;     // bit 0 horizontal mirroring, bits 1-2 the CHR banks' fifth bits
    uint8_t chr[2] = {0, 1}; // the low four bits of each 4 KiB bank

  private:
    void mapChr(MapperContext& context, int half);
};

} // namespace NES
