#include <array>
#include <bit>
#include <string>
#include <vector>

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "bindings/bindings.h"
#include "core/nes_unit.h"
#include "ppu/palette.h"

namespace py = pybind11;

namespace lumetra_bindings {

namespace {

// A Python file-like object as a cartridge source: its `name` and one call of `read()`.
class PythonImageSource final : public ImageSource {
  public:
    explicit PythonImageSource(py::object file) : file(std::move(file)) {}
    std::string name() override { return file.attr("name").cast<std::string>(); }
    std::vector<uint8_t> read() override {
        const std::string bytes = file.attr("read")().cast<std::string>(); // bytes as they are, str as UTF-8
        return {bytes.begin(), bytes.end()};
    }

  private:
    py::object file;
};

// An array over emulator memory. Its base is the NES object, so the array keeps the console
// (and with it the memory) alive for as long as the array exists.
py::array view(NESUnit& unit, uint8_t* data, std::vector<py::ssize_t> shape,
               std::vector<py::ssize_t> strides) {
    return py::array(py::dtype::of<uint8_t>(), std::move(shape), std::move(strides), data, py::cast(&unit));
}

// One writable copy of the colour table for the whole module; writing to it changes nothing
// in the pictures. The capsule is never released: a static Python object would be destroyed
// at process exit, after the interpreter has gone, and crash there.
py::array colorLookupView() {
    static std::array<uint8_t, 64 * 3> copy = NES::colorTable;
    static const py::capsule& owner = *new py::capsule(copy.data(), [](void*) {});
    return py::array(py::dtype::of<uint8_t>(), {64, 3}, {3, 1}, copy.data(), owner);
}

py::bytes takeAudio(NESUnit& unit) {
    std::array<int16_t, NES::APU::blockSamples> block;
    if (!unit.apu->takeBlock(block)) return py::bytes();
    std::array<char, NES::APU::blockSamples * 2> bytes;
    for (size_t i = 0; i < block.size(); ++i) { // little-endian whatever the host is
        const auto sample = static_cast<uint16_t>(block[i]);
        bytes[2 * i] = static_cast<char>(sample & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(sample >> 8);
    }
    return py::bytes(bytes.data(), bytes.size());
}

// Methods whose machinery has not been built yet say so instead of pretending to work.
[[noreturn]] void notYet(const char* what) {
    PyErr_Format(PyExc_NotImplementedError, "%s is not implemented yet", what);
    throw py::error_already_set();
}

} // namespace

void bindNes(py::module_& module) {
    constexpr int32_t defaultClock = NESUnit::defaultClockSpeed;
    py::class_<NESUnit>(module, "NES")
        .def(py::init([](const std::string& romName, int32_t clockSpeed) {
                 return std::make_unique<NESUnit>(romName, clockSpeed);
             }),
             py::arg("rom_name"), py::arg("CLOCK_SPEED") = defaultClock)
        .def(py::init<int32_t>(), py::arg("CLOCK_SPEED") = defaultClock)
        .def(py::init([](py::object romFile, int32_t clockSpeed) {
                 if (romFile.is_none()) throw py::type_error("rom_file must be a file-like object, not None");
                 PythonImageSource source(std::move(romFile));
                 return std::make_unique<NESUnit>(source, clockSpeed);
             }),
             py::arg("rom_file"), py::arg("CLOCK_SPEED") = defaultClock)
        .def("cpuMem", [](NESUnit& u) { return view(u, u.cpu->memory.data(), {0x10000}, {1}); })
        .def("ppuMem", [](NESUnit& u) { return view(u, u.ppu->memory.data(), {0x4000}, {1}); })
        .def("OAM", [](NESUnit& u) { return view(u, u.ppu->OAM.data(), {256}, {1}); })
        .def("getImg",
             [](NESUnit& u) { return view(u, u.ppu->frameBuffer.data(), {240, 256, 3}, {768, 3, 1}); })
        .def("colorLookup", [](NESUnit&) { return colorLookupView(); })
        .def("getAudio", &takeAudio)
        .def("start", [](NESUnit&) { notYet("start: the real-time run thread"); })
        .def("stop", [](NESUnit&) { notYet("stop: the real-time run thread"); })
        .def("saveState", [](NESUnit&, int32_t) { notYet("saveState: save states"); })
        .def("loadState", [](NESUnit&, int32_t) -> bool { notYet("loadState: save states"); })
        .def("setPaused", [](NESUnit&, bool) { notYet("setPaused: the real-time run thread"); })
        .def("setSaveDir",
             [](NESUnit&, const std::string&) -> bool { notYet("setSaveDir: the save folder"); })
        .def("getSaveDir", [](NESUnit&) -> std::string { notYet("getSaveDir: the save folder"); })
        .def("setController", &NESUnit::setController, py::keep_alive<1, 2>())
        .def("frameCount", &NESUnit::frameCount)
        .def("cycleCount", &NESUnit::cycleCount)
        .def("runFrame", &NESUnit::runFrame)
        .def("perFrame",
             [](NESUnit& u, std::function<void()> callback) { u.frameCallback = std::move(callback); });
}

} // namespace lumetra_bindings
