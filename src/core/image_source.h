#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Where a cartridge image comes from when it is not a path: the binding layer implements this
// over a Python file-like object, so that the core stays free of Python.
class ImageSource {
  public:
    virtual ~ImageSource() = default;
    // The name the save name is derived from.
    virtual std::string name() = 0;
    // The whole image, read once.
    virtual std::vector<uint8_t> read() = 0;
};
