#include "bindings/cartridge_source.h"

#include <string_view>
#include <vector>

#include "bindings/arguments.h"
#include "bindings/fs_path.h"

namespace py = pybind11;

namespace lumetra_bindings {

namespace {

constexpr std::string_view inesMagic = "NES\x1a";

} // namespace

bool isPath(py::handle source) {
    return PyUnicode_Check(source.ptr()) || py::hasattr(source, "__fspath__");
}

bool isImage(py::handle source) {
    return !PyUnicode_Check(source.ptr()) && PyObject_CheckBuffer(source.ptr());
}

CartridgeImage readImageFile(const std::string& path) {
    py::gil_scoped_release release;
    return readCartridgeFile(path);
}

CartridgeImage imageArgument(py::handle image, const std::string& function, const char* parameter,
                             bool positional) {
    if (!isImage(image))
        refuseType(image, function, parameter,
                   "the bytes of an image (bytes, bytearray, memoryview or a NumPy array)");
    // bytes() gathers any buffer (a strided memoryview, an array) into one contiguous copy.
    const auto whole = py::reinterpret_steal<py::bytes>(PyBytes_FromObject(image.ptr()));
    if (!whole) throw py::error_already_set();
    const std::string_view bytes = whole;
    if (positional && !bytes.starts_with(inesMagic))
        throw py::value_error(
            function + "() takes bytes as the cartridge's image, and these are no iNES image (" +
            (bytes.empty() ? "empty" : "no iNES magic") + "); a path goes as str or os.PathLike" +
            (function == "NES" ? ", or as bytes by keyword: rom_name=" : ""));
    return unnamedImage(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

CartridgeImage cartridgeArgument(py::handle source, const std::string& function, const char* parameter) {
    if (isPath(source)) return readImageFile(py::cast<FsPath>(source).bytes);
    if (isImage(source)) return imageArgument(source, function, parameter, true);
    refuseType(source, function, parameter,
               "a path (str or os.PathLike) or the bytes of an image (bytes, bytearray, memoryview or a "
               "NumPy array)");
}

CartridgeImage cartridgeOrImage(py::handle cartridge, py::handle romImage, const std::string& function,
                                const char* parameter) {
    if (!romImage.is_none()) {
        if (!cartridge.is_none())
            throw py::type_error(function + "() takes one cartridge: " + parameter +
                                 " or rom_image=, not both");
        return imageArgument(romImage, function, "rom_image", false);
    }
    if (cartridge.is_none())
        throw py::type_error(function + "() needs a cartridge: " + parameter +
                             " (a path or the image's bytes) or rom_image=");
    return cartridgeArgument(cartridge, function, parameter);
}

} // namespace lumetra_bindings
