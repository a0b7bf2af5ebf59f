#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A cartridge image as a console is built from it: its bytes and the name its save folder is
// named after. The binding layer fills it from a path or a Python file object, so that the core
// stays free of Python.
struct CartridgeImage {
    std::vector<uint8_t> bytes;
    // The image's file name as the operating system gives it (any bytes), or, for an image that
    // came without one, a name made from a digest of its bytes.
    std::string saveName;
};

// Reads the image file at `path`. Only a regular file is read (a FIFO or a device could block or
// never end), and none larger than the largest image a header can announce. Throws
// std::system_error naming the path when it cannot be read, std::invalid_argument when it is not
// a file that can hold an image.
CartridgeImage readCartridgeFile(const std::string& path);

// An image that came without a file name.
CartridgeImage unnamedImage(std::vector<uint8_t> bytes);
