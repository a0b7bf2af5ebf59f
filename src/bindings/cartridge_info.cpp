#include <string>
#include <vector>

#include "bindings/bindings.h"
#include "cartridge/board_registry.h"
#include "cartridge/ines_header.h"
#include "persistence/image_source.h"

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

// A path (str or os.PathLike) is read as NES() reads it (regular files only, bounded in size); anything else
// must be the bytes of the image itself.
std::vector<uint8_t> imageOf(const py::object& source) {
    const py::object pathLike = py::module_::import("os").attr("PathLike");
    if (py::isinstance<py::str>(source) || py::isinstance(source, pathLike)) {
        const py::object path = py::module_::import("os").attr("fsencode")(source);
        const std::string name = path.cast<std::string>();
        py::gil_scoped_release unlocked; // a slow file system holds up no other thread
        return readCartridgeFile(name).bytes;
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
    facts["prgRamSize"] = header.prgRamSize;
    facts["prgNvramSize"] = header.prgNvramSize;
    facts["chrRamSize"] = header.chrRamSize;
    facts["chrNvramSize"] = header.chrNvramSize;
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
    module.def(
        "cartridgeInfo", &cartridgeInfo, py::arg("cartridge"),
        "The header facts of a cartridge image, read as `NES()` reads them.\n"
        "\n"
        "`cartridge` is a path (str or os.PathLike) or the bytes of the image itself. Returns a dict\n"
        "with `mapper` (iNES number), `submapper` (NES 2.0, else 0), `board` (the board's name, or\n"
        "None for a number lumetra does not serve: such a cartridge loads with nothing mapped),\n"
        "`prgSize` and `chrSize` in bytes (`chrSize` 0: the cartridge has CHR-RAM), the RAM sizes in\n"
        "bytes `prgRamSize`, `prgNvramSize` (battery-backed), `chrRamSize` and `chrNvramSize` (as a\n"
        "NES 2.0 header gives them; for an iNES header the customary 8 KiB of PRG-RAM, battery-backed\n"
        "with a battery, and 8 KiB of CHR-RAM without CHR ROM), `mirroring`\n"
        "(\"horizontal\", \"vertical\" or \"four-screen\"), and the booleans `battery`, `trainer` and\n"
        "`nes2`. Raises `ValueError` for an image `NES()` would refuse (empty, no iNES magic, no PRG,\n"
        "shorter than its header announces, 2 GiB or more), `OSError` for an unreadable path and\n"
        "`TypeError` for anything else.");
}

} // namespace lumetra_bindings
