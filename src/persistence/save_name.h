#pragma once
#include <string>

namespace NES {

// The folder a cartridge's save files go to, derived from its file name.
struct SaveLocation {
    std::string saveDir;    // save states
    std::string batteryDir; // the battery RAM file
};

// The file name without its folder and its last extension, spaces made underscores:
// "roms/Super Game.nes" gives "Super_Game".
std::string makeSaveName(const std::string& path);

// Derives the save name and prepares the folders for it (printing what it did).
SaveLocation prepareSaveLocation(const std::string& path);

} // namespace NES
