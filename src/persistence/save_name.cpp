#include "persistence/save_name.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/diagnostics.h"

namespace NES {

namespace {

// The per-user data folder: $XDG_DATA_HOME, or ~/.local/share when that is unset. A relative
// value counts as unset, as the XDG rules ask.
std::string dataHome() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return data;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share";
    return {};
}

// The save name as one folder below the data folder: a name that is itself a step ("", ".",
// "..") would land in or above the data folder, and a NUL byte would cut the path short.
std::string folderName(std::string name) {
    if (name.empty() || name == "." || name == "..") return "_";
    std::replace(name.begin(), name.end(), '\0', '_');
    return name;
}

} // namespace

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

SaveLocation prepareSaveLocation(const std::string& path) {
    const std::string home = dataHome();
    if (!home.empty()) {
        const std::string folder = home + "/lumetra/" + folderName(makeSaveName(path));
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (!error) return {folder, folder};
    }
    say("OS not detected. No save folder created.\n");
    return {};
}

} // namespace NES
