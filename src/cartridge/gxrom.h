#pragma once
#include "cartridge/discrete_board.h"

namespace NES {

// Mapper 66: 32 KiB PRG banks (bits 4-5) and 8 KiB CHR banks (bits 0-1), with bus conflicts.
class GxROM final : public DiscreteBoard {
  public:
    GxROM() : DiscreteBoard(66, {0x03, 4, 0x03, 0, 0, true}) {}
};

} // namespace NES
