#pragma once
#include <cstdint>

#include "cartridge/mapper.h"
#include "cartridge/vrc6_sound.h"
#include "cartridge/vrc_irq.h"

namespace NES {

// Mappers 24 (VRC6a) and 26 (VRC6b, its two register-select lines swapped): a 16 KiB PRG bank at
// $8000, an 8 KiB one at $C000, the last 8 KiB fixed at $E000, eight 1 KiB CHR banks, mirroring
// at $B003, the VRC interrupt counter at $F000-$F002, and three sound channels at $9000-$B002.
// The CHR banks are laid out as most cartridges use them ($B003 banking mode 0).
class VRC6 final : public Mapper {
  public:
    VRC6(int32_t number, uint8_t lastPrg8k) : Mapper(number), prg8k(lastPrg8k) {
        firstWatchedWrite = 0x8000;
        watchesDots = true;
        expansionSound = &sound;
    }
    void cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) override;
    void ppuDot(MapperContext& context) override { irq.dot(context); }
    void writeState(MapperContext& context, uint8_t* block) override;
    void readState(MapperContext& context, const uint8_t* block) override;
    void serialize(Serializer& serializer) override;

    uint8_t prg16k = 0;
    uint8_t prg8k;
    uint8_t control = 0; // $B003: bits 2-3 mirroring
    uint8_t chr[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    VrcIrq irq;
    Vrc6Sound sound;
};

} // namespace NES
