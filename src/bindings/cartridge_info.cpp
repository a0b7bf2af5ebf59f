#include <limits>
#include <string>
#include <vector>

#include "bindings/bindings.h"
#include "cartridge/board_registry.h"
#include "cartridge/ines_header.h"
#include "persistence/files.h"

namespace py = pybind11;

namespace lumetra_bindings {

namespace {

const char* mirroringName(NES::Mirroring mirroring) {
    switch (mirroring) {
    case NES::Mirroring::vertical: return "vertical";
    case NES::Mirroring::fourScreen: return "four-screen";
    default: return "horizontal";
    }
}

// A path (str or os.PathLike) is read as NES() reads it; anything else must be the bytes of
// the image itself.
std::vector<uint8_t> imageOf(const py::object& source) {
    const py::object pathLike = py::module_::import("os").attr("PathLike");
    if (py::isinstance<py::str>(source) || py::isinstance(source, pathLike)) {
        const py::object path = py::module_::import("os").attr("fsencode")(source);
        return NES::readFile(path.cast<std::string>(), std::numeric_limits<size_t>::max());
    }
    if (!PyObject_CheckBuffer(source.ptr()))
        throw py::type_error("cartridgeInfo takes a path or the bytes of an image, not " +
                             std::string(py::str(py::type::of(source).attr("__name__"))));
    // bytes() gathers any buffer (a strided memoryview, an array) into one contiguous copy.
    const std::string bytes = py::module_::import("builtins").attr("bytes")(source).cast<std::string>();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

py::dict cartridgeInfo(const py::object& source) {
    const std::vector<uint8_t> image = imageOf(source);
    const NES::InesHeader header = NES::readHeader(image);
    const NES::BoardRow* board = NES::findBoard(header);
    py::dict facts;
    facts["mapper"] = header.mapperNumber;
    facts["submapper"] = header.submapper;
    facts["board"] = board ? py::object(py::str(board->name)) : py::object(py::none());
    facts["prgSize"] = header.prgSize;
    facts["chrSize"] = header.chrSize;
    facts["mirroring"] = mirroringName(header.mirroring);
    facts["battery"] = header.hasBattery;
    facts["trainer"] = header.hasTrainer;
    facts["nes2"] = header.isNes2;
    return facts;
}

} // namespace

void bindCartridgeInfo(py::module_& module) {
    // Each extension module carries its own copy of the core, board table included: a board the
    // test suite adds through its internals module must reach this module's table.
    using RegisterBoard = void (*)(const NES::BoardRow&);
    module.attr("_registerBoard") = py::capsule(
        reinterpret_cast<void*>(static_cast<RegisterBoard>(&NES::registerBoard)), "lumetra.registerBoard");
    module.def("cartridgeInfo", &cartridgeInfo, py::arg("cartridge"),
               "The header facts of a cartridge image (a path, or the image's bytes), read as NES() "
               "reads them; ValueError for an image NES() would refuse.");
}

} // namespace lumetra_bindings
