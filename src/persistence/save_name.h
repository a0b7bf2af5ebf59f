#pragma once
#include <string>
#include <string_view>
#include <system_error>

namespace NES {

// A folder the console's save files go to, or the reason they cannot go anywhere. Saves are
// never put anywhere else, in particular never in the current directory.
struct SaveFolder {
    std::string path;        // where the files go, or would go; empty when there is no such place
    std::error_code problem; // why the folder cannot be used; none when it can
    std::string missing;     // the reason given when there is no such place

    bool usable() const { return !problem; }
    // Throws FileError naming the folder and the reason.
    void requireUsable() const;
    // Makes the folder, with the folders it lies in, before a file is written into it: a
    // console that never writes leaves no folder behind. Throws FileError when it cannot.
    void make() const;
};

// The file name without its folder and its last extension, spaces made underscores:
// "roms/Super Game.nes" gives "Super_Game".
std::string makeSaveName(const std::string& path);

// The save name as one folder name that no other cartridge file name maps to: where the save
// name is not the file name itself (it is empty or a path step such as "..", a backslash cut it
// short, it held a NUL byte, or it is too long for every file system), a short digest of the
// file name follows it.
std::string saveFolderName(const std::string& path);

// Eight hexadecimal digits that tell byte strings apart (not a cryptographic digest).
std::string shortDigest(std::string_view bytes);

// The cartridge's own folder <data home>/lumetra/<save folder name>, where the data home is
// $XDG_DATA_HOME, or ~/.local/share when that is unset; made by the first write into it. When
// there is no data home, it says so and gives the folder with its problem.
SaveFolder prepareSaveFolder(const std::string& path);

// The folder of a console built without a cartridge: none, until the script chooses one.
SaveFolder noSaveFolder();

} // namespace NES
