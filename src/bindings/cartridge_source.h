#pragma once
#include <string>

#include <pybind11/pybind11.h>

#include "persistence/image_source.h"

// One rule for a cartridge wherever one is taken (NES, NESBatch, cartridgeInfo): a str or an
// os.PathLike is the path of an image file; bytes, a bytearray, a memoryview or a NumPy array are
// the image itself, given by position or by the keyword rom_image=. A path held in bytes goes by
// the keyword rom_name= (NES only).
namespace lumetra_bindings {

// A path, as os.fspath gives it: str or os.PathLike.
bool isPath(pybind11::handle source);
// Any object with the buffer protocol other than str.
bool isImage(pybind11::handle source);

// The image file at `path` (bytes as the operating system takes them), read without the
// interpreter lock: a slow file system holds up no other thread.
CartridgeImage readImageFile(const std::string& path);
// The image of a bytes-like `image`, gathered into one copy. `parameter` names it in a TypeError
// for anything else. Given by position (`positional`), bytes that are no iNES image at all are
// refused with a ValueError saying where a path goes.
CartridgeImage imageArgument(pybind11::handle image, const std::string& function, const char* parameter,
                             bool positional);
// A path or an image, by the rule above; TypeError naming `parameter` for anything else.
CartridgeImage cartridgeArgument(pybind11::handle source, const std::string& function, const char* parameter);
// The cartridge of a call that takes it by position (`cartridge`, a path or an image) or by the
// keyword rom_image= (None where not given): exactly one of the two.
CartridgeImage cartridgeOrImage(pybind11::handle cartridge, pybind11::handle romImage,
                                const std::string& function, const char* parameter);

} // namespace lumetra_bindings
