#include "persistence/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace NES {

namespace {

// The C library would cut such a path at the NUL and reach some other file.
void rejectNul(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw std::invalid_argument("path contains a NUL byte");
}

[[noreturn]] void failOn(const std::string& path, int error) {
    throw std::system_error(error, std::generic_category(), path);
}

} // namespace

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

bool pathExists(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    if (error == std::errc::filename_too_long) return false;
    if (error) throw std::runtime_error(path + ": " + error.message());
    return exists;
}

std::vector<uint8_t> readFile(const std::string& path, size_t limit) {
    rejectNul(path);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) failOn(path, errno);
    std::vector<uint8_t> contents;
    uint8_t chunk[65536];
    size_t got;
    while (contents.size() < limit &&
           (got = std::fread(chunk, 1, std::min(sizeof chunk, limit - contents.size()), file)) > 0)
        contents.insert(contents.end(), chunk, chunk + got);
    const bool failed = std::ferror(file);
    const int error = errno;
    std::fclose(file);
    if (failed) failOn(path, error);
    return contents;
}

void replaceFile(const std::string& path, std::span<const uint8_t> data) {
    rejectNul(path);
    // Unique per process and thread, so that two writers of one file never share it; the
    // rename is atomic only within one folder, hence beside the target.
    const std::string temporary = path + ".tmp" + std::to_string(getpid()) + "-" +
                                  std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) failOn(path, errno);
    // fsync before the rename: otherwise a power cut could leave the new name on data that
    // never reached the disk.
    bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size() && std::fflush(file) == 0 &&
                   fsync(fileno(file)) == 0;
    int error = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written) {
        if (std::rename(temporary.c_str(), path.c_str()) == 0) return;
        error = errno;
    }
    std::remove(temporary.c_str());
    failOn(path, error);
}

} // namespace NES
