#pragma once
#include <cstddef>
#include <cstdint>

#include "common/mirroring.h"

namespace NES {

class CPU;
class PPU;

// Copies `length` bytes of cartridge data into a memory image, starting at 1 KiB unit `unit`
// of `source` (`sourceSize` bytes). Units wrap around the data: unit n starts at
// (n mod (sourceSize / 1024)) x 1024. Data that ends before `length` bytes are copied
// continues from its start, so odd sizes repeat instead of reading past the end.
// Source and destination may overlap (CHR-RAM banks live in the PPU image itself).
void copyBank(uint8_t* destination, const uint8_t* source, size_t sourceSize, int64_t unit, size_t length);

// Offset of 1 KiB unit `unit` within data of `size` bytes, wrapped as above (0 for data
// smaller than one unit).
size_t unitOffset(size_t size, int64_t unit);

// The two uses every board makes of copyBank: PRG units of the CPU's cartridge into the CPU
// image at `destination`, and CHR units (ROM, or the CHR-RAM of the pattern area) into the
// PPU image at `destination`.
void copyPrgBank(CPU& cpu, uint16_t destination, int64_t unit, size_t length);
void copyChrBank(PPU& ppu, uint16_t destination, int64_t unit, size_t length);

// Sets the PPU's name-table arrangement as a board's mirroring control does. The PPU folds the
// second physical name table onto $2800 when horizontal and onto $2400 when vertical; between
// those two the table is moved along, so that what the program drew there stays on screen.
void switchMirroring(PPU& ppu, Mirroring arrangement);

// First unit of the last `length` bytes of the CPU's PRG; negative for smaller programs,
// which copyBank wraps.
int64_t lastPrgUnit(const CPU& cpu, size_t length);

} // namespace NES
