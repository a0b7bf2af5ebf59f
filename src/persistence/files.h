#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace NES {

// Folder and file name joined; an empty folder means the current directory.
std::string joinPath(const std::string& folder, const std::string& name);

// Whether an entry of any kind named `path` exists. A name that cannot exist (one leading
// through something that is not a folder, too long, or holding a NUL byte) counts as missing;
// any other failure of the test throws std::runtime_error with the file system's reason.
bool pathExists(const std::string& path);

// The first `limit` bytes of a file (all of a shorter one). Throws std::system_error naming
// the path when it cannot be read.
std::vector<uint8_t> readFile(const std::string& path, size_t limit);

// Makes `path` hold exactly `data`. The bytes go to a new file beside it, which then replaces
// the old one in a single rename: a crash or a full disk leaves the old file whole, never a
// torn or empty one. Throws std::system_error naming the path when that fails.
void replaceFile(const std::string& path, std::span<const uint8_t> data);

} // namespace NES
