#pragma once
#include "cartridge/discrete_board.h"

namespace NES {

// More boards of a single latch, each its wiring (PRG mask, shift, CHR mask, shift, one-screen
// bit, bus conflicts, PRG switching, mirroring bit, register address and mask). Bus conflicts are
// left out: the programs for such boards write values equal to the ROM bytes they write over.

// Mapper 70 (Bandai): 16 KiB PRG at $8000 (bits 4-7), 8 KiB CHR (bits 0-3).
class Bandai70 final : public DiscreteBoard {
  public:
    Bandai70() : DiscreteBoard(70, {0x0F, 4, 0x0F, 0, 0, false, PrgSwitching::low16k}) {}
};

// Mapper 152 (Bandai): as mapper 70 with three PRG bits and bit 7 choosing the one-screen table.
class Bandai152 final : public DiscreteBoard {
  public:
    Bandai152() : DiscreteBoard(152, {0x07, 4, 0x0F, 0, 0x80, false, PrgSwitching::low16k}) {}
};

// Mapper 78: 16 KiB PRG at $8000 (bits 0-2), 8 KiB CHR (bits 4-7), bit 3 the mirroring: the
// one-screen table on the Jaleco JF-16 (submapper 1), vertical when set on Irem's Holy Diver
// board (submapper 3).
class Mapper78 final : public DiscreteBoard {
  public:
    explicit Mapper78(bool holyDiver)
        : DiscreteBoard(78, {0x07, 0, 0x0F, 4, static_cast<uint8_t>(holyDiver ? 0 : 0x08), false,
                             PrgSwitching::low16k, static_cast<uint8_t>(holyDiver ? 0x08 : 0)}) {}
};

// Mapper 93 (Sunsoft-2 on the Sunsoft-3R board): 16 KiB PRG at $8000 (bits 4-6), CHR-RAM.
class Sunsoft93 final : public DiscreteBoard {
  public:
    Sunsoft93() : DiscreteBoard(93, {0x07, 4, 0, 0, 0, false, PrgSwitching::low16k}) {}
};

// Mapper 94 (UN1ROM): 16 KiB PRG at $8000 (bits 2-4), CHR-RAM.
class UN1ROM final : public DiscreteBoard {
  public:
    UN1ROM() : DiscreteBoard(94, {0x07, 2, 0, 0, 0, false, PrgSwitching::low16k}) {}
};

// Mapper 180 (UNROM with an AND gate): the first 16 KiB fixed at $8000, 16 KiB at $C000 (bits 0-2).
class UNROM180 final : public DiscreteBoard {
  public:
    UNROM180() : DiscreteBoard(180, {0x07, 0, 0, 0, 0, false, PrgSwitching::high16k}) {}
};

// Mapper 140 (Jaleco JF-11/JF-14): the register at $6000-$7FFF: 32 KiB PRG (bits 4-5), 8 KiB CHR
// (bits 0-3).
class Jaleco140 final : public DiscreteBoard {
  public:
    Jaleco140()
        : DiscreteBoard(140, {0x03, 4, 0x0F, 0, 0, false, PrgSwitching::whole32k, 0, 0x6000, 0xE000}) {}
};

// Mapper 79 (AVE NINA-03/06): the register at $4100-$5FFF where A8 is set: 32 KiB PRG (bit 3),
// 8 KiB CHR (bits 0-2).
class NINA03 final : public DiscreteBoard {
  public:
    NINA03() : DiscreteBoard(79, {0x01, 3, 0x07, 0, 0, false, PrgSwitching::whole32k, 0, 0x4100, 0xE100}) {}
};

} // namespace NES
