#pragma once
#include <cstdint>

#include "cartridge/mapper.h"
#include "cartridge/vrc_irq.h"

namespace NES {

// How a VRC2/VRC4 board is wired: which CPU address lines carry the chip's two register-select
// inputs (a board whose submapper does not say may connect either of two pairs: both are
// honoured), and whether the chip is the smaller VRC2.
struct VrcPins {
    uint8_t bit0;   // the address lines (as a mask) that select the odd registers
    uint8_t bit1;   // those that select the upper two registers
    bool vrc2;      // 4-bit PRG, 8-bit CHR banks, one mirroring bit, no PRG mode, no IRQ
    bool chrHalved; // VRC2a: CHR line A10 is fed from bank bit 1, so the bank is value / 2
};

// Mappers 21, 22, 23 and 25 (Konami VRC4 and its subset the VRC2): two switchable 8 KiB PRG
// banks at $8000 (or $C000) and $A000 with the second-last and last fixed around them, eight
// 1 KiB CHR banks, mirroring, and (VRC4) the VRC interrupt counter at $F000-$F003.
class VRC4 final : public Mapper {
  public:
    VRC4(int32_t number, VrcPins pins) : Mapper(number), pins(pins) {
        firstWatchedWrite = 0x8000;
        watchesDots = !pins.vrc2;
        // The power-on pattern area holds the first 8 KiB: the registers say so.
        for (int bank = 0; bank < 8; ++bank)
            chr[bank] = static_cast<uint16_t>(pins.chrHalved ? 2 * bank : bank);
    }
    void cpuWrite(MapperContext& context, uint16_t address, uint8_t& value) override;
    void ppuDot(MapperContext& context) override { irq.dot(context); }
    void writeState(MapperContext& context, uint8_t* block) override;
    void readState(MapperContext& context, const uint8_t* block) override;
    void serialize(Serializer& serializer) override;

    uint8_t prg[2] = {0, 1};
    uint8_t mirroring = 0;
    uint8_t prgMode = 0; // $9002: bit 1 swaps $8000 and $C000, bit 0 enables PRG-RAM
    uint16_t chr[8] = {};
    VrcIrq irq;

  private:
    void mapPrg(MapperContext& context);
    void mapChr(MapperContext& context, int bank);
    void applyMirroring(MapperContext& context, bool switching);

    VrcPins pins;
};

} // namespace NES
