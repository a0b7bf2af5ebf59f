#pragma once
#include "cartridge/mapper.h"

namespace NES {

// Mapper 2: a switchable 16 KiB PRG bank at $8000, the last 16 KiB fixed at $C000.
class UxROM final : public Mapper {
  public:
    UxROM() : Mapper(2) { firstWatchedWrite = 0x8000; }
    void cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) override;
    void writeState(MapperContext& context, uint8_t* block) override;
    void readState(MapperContext& context, const uint8_t* block) override;
    void serialize(Serializer& serializer) override;

    int32_t bank = 0; // first 1 KiB unit of the bank at $8000

  private:
    void selectBank(MapperContext& context, int32_t unit);
};

} // namespace NES
