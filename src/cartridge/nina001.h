#pragma once
#include "cartridge/mapper.h"

namespace NES {

// Mapper 34 with CHR ROM: three registers at the top of PRG-RAM, which the writes also reach:
//   $7FFD 32 KiB PRG bank at $8000   $7FFE 4 KiB CHR bank at $0000   $7FFF 4 KiB CHR bank at $1000
class NINA001 final : public Mapper {
  public:
    NINA001() : Mapper(34) { firstWatchedWrite = 0x7FFD; }
    void cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) override;
    void writeState(MapperContext& context, uint8_t* block) override;
    void readState(MapperContext& context, const uint8_t* block) override;
    void serialize(Serializer& serializer) override;

    uint8_t prgBank = 0;
    uint8_t chrBanks[2] = {0, 1};
};

} // namespace NES
