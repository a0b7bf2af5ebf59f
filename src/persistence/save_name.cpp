#include "persistence/save_name.h"

#include <algorithm>

#include "core/console_output.h"

namespace NES {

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
    makeSaveName(path);
    say("OS not detected. No save folder created.\n");
    return {};
}

} // namespace NES
