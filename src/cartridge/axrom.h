#pragma once
#include "cartridge/discrete_board.h"

namespace NES {

// Mapper 7: 32 KiB PRG banks (bits 0-2) and one-screen mirroring chosen by bit 4, CHR-RAM. Only
// the AMROM and AN1ROM boards have bus conflicts (NES 2.0 submapper 2).
class AxROM final : public DiscreteBoard {
  public:
    explicit AxROM(bool busConflicts) : DiscreteBoard(7, {0x07, 0, 0, 0, 0x10, busConflicts}) {}
};

} // namespace NES
