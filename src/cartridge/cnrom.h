#pragma once
#include "cartridge/mapper.h"

namespace NES {

// Mapper 3: a switchable 8 KiB CHR bank.
class CNROM final : public Mapper {
  public:
    CNROM() : Mapper(3) { firstWatchedWrite = 0x8000; }
    void cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) override;
    void writeState(MapperContext& context, uint8_t* block) override;
    void readState(MapperContext& context, const uint8_t* block) override;
    void serialize(Serializer& serializer) override;

    int32_t bank = 0; // first 1 KiB unit of the CHR bank

  private:
    void selectBank(MapperContext& context, int32_t unit);
};

} // namespace NES
