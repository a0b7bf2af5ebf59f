#include "persistence/image_source.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "cartridge/ines_header.h"
#include "persistence/files.h"

namespace {

// The text names no path: it may hold bytes that are no text at all; the caller knows it.
[[noreturn]] void refuse(const std::string& reason) {
    throw std::invalid_argument("cannot load the file as a cartridge: " + reason);
}

// 64-bit FNV-1a: enough to tell cartridges apart by name, with no table and no dependency.
uint64_t digest(std::span<const uint8_t> bytes) {
    uint64_t hash = 0xCBF29CE484222325;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001B3;
    return hash;
}

} // namespace

CartridgeImage readCartridgeFile(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw std::invalid_argument("path contains a NUL byte");
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error) throw std::system_error(error.value(), std::generic_category(), path);
    if (std::filesystem::is_directory(status)) throw std::system_error(EISDIR, std::generic_category(), path);
    if (!std::filesystem::is_regular_file(status)) refuse("it is not a regular file");
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size > NES::largestImageSize)
        refuse("it holds " + std::to_string(size) + " bytes, more than any cartridge header can announce");
    // The header first: a file that is no cartridge is refused before anything more is read.
    NES::ReadableFile file(path);
    CartridgeImage image{file.read(NES::InesHeader::size), path};
    NES::readHeaderStart(image.bytes);
    // One byte over the largest image: a file that grew since is told from an image.
    const std::vector<uint8_t> rest = file.read(NES::largestImageSize + 1 - image.bytes.size());
    image.bytes.insert(image.bytes.end(), rest.begin(), rest.end());
    if (image.bytes.size() > NES::largestImageSize)
        refuse("it holds more bytes than any cartridge header can announce");
    return image;
}

CartridgeImage unnamedImage(std::vector<uint8_t> bytes) {
    char name[32];
    std::snprintf(name, sizeof name, "cartridge-%016llx", static_cast<unsigned long long>(digest(bytes)));
    return {std::move(bytes), name};
}
