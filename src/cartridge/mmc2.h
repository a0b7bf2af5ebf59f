#pragma once
#include "cartridge/chr_latch_board.h"

namespace NES {

// Mapper 9: an 8 KiB PRG bank at $8000 and the last 24 KiB fixed at $A000. Latch 0 is thrown
// only by the first row of tiles $FD/$FE ($0FD8, $0FE8), latch 1 by any row.
class MMC2 final : public ChrLatchBoard {
  public:
    MMC2() : ChrLatchBoard(9, 8, false) {}
};

} // namespace NES
