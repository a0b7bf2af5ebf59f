#pragma once
#include <string>

namespace NES {

// The folders a cartridge's save files go to; empty means the current directory.
struct SaveLocation {
    std::string saveDir;    // save states
    std::string batteryDir; // the battery RAM file
};

// The file name without its folder and its last extension, spaces made underscores:
// "roms/Super Game.nes" gives "Super_Game".
std::string makeSaveName(const std::string& path);

// Creates the cartridge's own folder <data home>/lumetra/<save name> and points both folders
// at it. Where there is no data home or the folder cannot be made, it says so and leaves both
// empty.
SaveLocation prepareSaveLocation(const std::string& path);

} // namespace NES
