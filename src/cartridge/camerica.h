#pragma once
#include "cartridge/mapper.h"
#include "common/mirroring.h"

namespace NES {

// Mapper 71 (Camerica BF9093 and BF9097): a 16 KiB PRG bank at $8000 chosen at $C000-$FFFF, the
// last 16 KiB fixed at $C000, CHR-RAM. The BF9097 of Fire Hawk (NES 2.0 submapper 1) also
// chooses the one-screen table by bit 4 of a write to $8000-$9FFF.
class Camerica final : public Mapper {
  public:
    explicit Camerica(bool mirroringControl) : Mapper(71), mirroringControl(mirroringControl) {
        firstWatchedWrite = 0x8000;
    }
    void cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) override;
    void writeState(MapperContext& context, uint8_t* block) override;
    void readState(MapperContext& context, const uint8_t* block) override;
    void serialize(Serializer& serializer) override;

    uint8_t prgBank = 0;
    uint8_t screen = 0; // BF9097: 0 the first name table, 1 the second

  private:
    Mirroring screenMirroring() const { return screen ? Mirroring::singleScreenB : Mirroring::singleScreenA; }

    bool mirroringControl;
};

} // namespace NES
