#pragma once
#include "cartridge/chr_latch_board.h"

namespace NES {

// Mapper 10: a 16 KiB PRG bank at $8000 and the last 16 KiB fixed at $C000; both latches are
// thrown by any row of tiles $FD/$FE. The 8 KiB of PRG-RAM at $6000 (battery-backed on most
// boards) is plain memory of the CPU image.
class MMC4 final : public ChrLatchBoard {
  public:
    MMC4() : ChrLatchBoard(10, 16, true) {}
};

} // namespace NES
