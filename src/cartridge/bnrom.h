#pragma once
#include "cartridge/discrete_board.h"

namespace NES {

// Mapper 34 with CHR-RAM: 32 KiB PRG banks, with bus conflicts. The board wires two bits; all
// eight are taken, for the larger homebrew images, and wrap around smaller ones.
class BNROM final : public DiscreteBoard {
  public:
    BNROM() : DiscreteBoard(34, {0xFF, 0, 0, 0, 0, true}) {}
};

} // namespace NES
