#include "persistence/save_name.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/diagnostics.h"
#include "persistence/files.h"

namespace NES {

namespace {

// Room for the digest and a 255-byte limit on names, with a margin for file systems that
// count differently.
constexpr size_t longestKeptName = 128;

// The per-user data folder: $XDG_DATA_HOME, or ~/.local/share when that is unset. A relative
// value counts as unset, as the XDG rules ask.
std::string dataHome() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return data;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share";
    return {};
}

// The save name is faithful when it is the file name's stem, spaces aside, and is usable as
// one folder name as it is.
bool faithful(const std::string& name, const std::string& file) {
    std::string stem = file.substr(0, std::min(file.rfind('.'), file.size()));
    std::replace(stem.begin(), stem.end(), ' ', '_');
    return name == stem && !name.empty() && name != "." && name != ".." && name.size() <= longestKeptName &&
           name.find('\0') == std::string::npos;
}

// At most `bytes` bytes, not ending inside a UTF-8 sequence.
std::string shortened(std::string name, size_t bytes) {
    if (name.size() <= bytes) return name;
    size_t end = bytes;
    while (end > 0 && (static_cast<uint8_t>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
    return name;
}

} // namespace

void SaveFolder::requireUsable() const {
    if (!problem) return;
    if (path.empty()) throw FileError(problem, {}, missing);
    throw FileError(problem, path, "lumetra cannot make or use this save folder (" + problem.message() + ")");
}

void SaveFolder::make() const {
    requireUsable();
    std::error_code failure;
    std::filesystem::create_directories(path, failure);
    // create_directories accepts an existing link to a folder, but nothing else in the way.
    if (!failure && !std::filesystem::is_directory(path, failure))
        failure = std::make_error_code(std::errc::not_a_directory);
    if (failure)
        throw FileError(failure, path,
                        "lumetra cannot make or use this save folder (" + failure.message() + ")");
}

std::string makeSaveName(const std::string& path) {
    size_t end = path.size();
    size_t begin = 0;
    // Scan from the end: the last dot ends the name, the first separator met begins it.
    for (size_t i = path.size(); i-- > 0;) {
        const char c = path[i];
        if (c == '/' || c == '\\') {
            begin = i + 1;
            break;
        }
        if (c == '.' && end == path.size()) end = i;
    }
    std::string name = path.substr(begin, end - begin);
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

std::string saveFolderName(const std::string& path) {
    const std::string file = path.substr(path.rfind('/') + 1);
    std::string name = makeSaveName(path);
    if (faithful(name, file)) return name;
    std::replace(name.begin(), name.end(), '\0', '_');
    // A name that is a path step would, with the digest after it, still be an odd one to see.
    if (name.empty() || name == "." || name == "..") name.assign(1, '_');
    std::string folder = shortened(name, longestKeptName);
    folder += '-';
    folder += shortDigest(file);
    return folder;
}

std::string shortDigest(std::string_view bytes) {
    // 64-bit FNV-1a, folded to 32 bits.
    uint64_t hash = 0xcbf29ce484222325;
    for (const char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3;
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>((hash >> 32) ^ hash));
    return digits;
}

SaveFolder prepareSaveFolder(const std::string& path) {
    const std::string home = dataHome();
    SaveFolder folder;
    if (home.empty()) {
        folder.problem = std::make_error_code(std::errc::no_such_file_or_directory);
        folder.missing = "lumetra has no save folder: neither XDG_DATA_HOME nor HOME names one; choose one "
                         "with setSaveDir()";
        say("OS not detected. No save folder created.\n");
    } else {
        folder.path = home + "/lumetra/" + saveFolderName(path);
    }
    return folder;
}

SaveFolder noSaveFolder() {
    return {
        {},
        std::make_error_code(std::errc::no_such_file_or_directory),
        "lumetra has no save folder for a console built without a cartridge; choose one with setSaveDir()"};
}

} // namespace NES
