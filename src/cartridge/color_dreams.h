#pragma once
#include "cartridge/discrete_board.h"

namespace NES {

// Mapper 11: 32 KiB PRG banks (bits 0-1) and 8 KiB CHR banks (bits 4-7), with bus conflicts.
class ColorDreams final : public DiscreteBoard {
  public:
    ColorDreams() : DiscreteBoard(11, {0x03, 0, 0x0F, 4, 0, true}) {}
};

} // namespace NES
