#pragma once
#include <string>

#include "cartridge/rom.h"

namespace NES {

class CPU;
class PPU;

// Clears the CPU image, loads battery RAM (from `batteryDir`) and copies the initial PRG banks of the board.
void mapCartridge(CPU& cpu, ROM& rom, const std::string& batteryDir);
// Attaches the cartridge to the PPU and copies the current 8 KiB CHR window.
void loadChr(PPU& ppu, ROM& rom);

} // namespace NES
