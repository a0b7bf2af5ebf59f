#pragma once
#include "cartridge/rom.h"
#include "persistence/save_name.h"

namespace NES {

class CPU;
class PPU;

// Clears the CPU image, loads battery RAM (from `batteryDir`, when usable) and copies the initial PRG banks
// of the board.
void mapCartridge(CPU& cpu, ROM& rom, const SaveFolder& batteryDir);
// Attaches the cartridge to the PPU and copies the current 8 KiB CHR window.
void loadChr(PPU& ppu, ROM& rom);

} // namespace NES
