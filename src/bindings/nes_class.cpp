#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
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
// in the pictures.
py::array colorLookupView() {
    static std::array<uint8_t, 64 * 3> copy = NES::colorTable;
    // The table lives as long as the process; the capsule only gives the array a base.
    py::capsule owner(copy.data(), [](void*) {});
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

// An exception that ended the run loop has no caller to reach: it goes to Python's
// unraisable-exception hook (sys.unraisablehook), as exceptions in finalizers do.
void reportRunFailure(std::exception_ptr failure) {
    py::gil_scoped_acquire gil;
    const char* context = "the per-frame callable of NES's run thread";
    try {
        std::rethrow_exception(failure);
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable(context);
    } catch (const std::exception& error) { // an empty callable: std::bad_function_call
        PyErr_SetString(PyExc_RuntimeError, error.what());
        PyErr_WriteUnraisable(py::str(context).ptr());
    }
}

// Every console alive in the process, for the fork hooks below; read and changed only with the
// interpreter lock.
std::set<NESUnit*>& liveConsoles() {
    static std::set<NESUnit*> consoles;
    return consoles;
}

// Destroying a running console stops and joins its run thread first, without the interpreter
// lock, which the thread may need to finish a per-frame call. When the last reference goes
// away inside such a call, on the run thread itself, that thread cannot join itself: it
// deletes the console once it has left its step.
struct UnitDeleter {
    void operator()(NESUnit* unit) const {
        liveConsoles().erase(unit);
        if (unit->callerHoldsConsole()) {
            unit->deleteWhenRunEnds();
            return;
        }
        py::gil_scoped_release release;
        delete unit;
    }
};
using UnitHolder = std::unique_ptr<NESUnit, UnitDeleter>;

template <typename... Arguments> UnitHolder makeUnit(Arguments&&... arguments) {
    UnitHolder unit(new NESUnit(std::forward<Arguments>(arguments)...));
    unit->reportRunFailure = reportRunFailure;
    liveConsoles().insert(unit.get());
    return unit;
}

// The consoles held across a fork (NESUnit::holdForFork), with references to their Python
// objects that keep them alive while they are waited for without the interpreter lock.
struct ForkHold {
    std::vector<py::object> objects;
    std::vector<NESUnit*> units;
};
ForkHold& forkHold() {
    static ForkHold hold;
    return hold;
}

// os.fork, and multiprocessing's fork start method, while run threads run. Each console is
// waited for without the interpreter lock, which its run thread may need to finish a step.
void registerForkHooks() {
    const auto before = [] {
        ForkHold& hold = forkHold();
        for (NESUnit* unit : liveConsoles()) {
            hold.objects.push_back(py::cast(unit, py::return_value_policy::reference));
            hold.units.push_back(unit);
        }
        py::gil_scoped_release release;
        for (NESUnit* unit : hold.units) unit->holdForFork();
    };
    const auto after = [](void (NESUnit::*resume)()) {
        ForkHold& hold = forkHold();
        for (NESUnit* unit : hold.units) (unit->*resume)();
        hold.units.clear();
        hold.objects.clear();
    };
    py::module_::import("os").attr("register_at_fork")(
        py::arg("before") = py::cpp_function(before),
        py::arg("after_in_parent") = py::cpp_function([after] { after(&NESUnit::releaseAfterFork); }),
        py::arg("after_in_child") = py::cpp_function([after] { after(&NESUnit::adoptAfterFork); }));
}

// Runs `call` with the console to itself (NESUnit::Access) and without the interpreter lock,
// so `call` must not touch Python objects. The lock is let go while waiting, because the run
// thread may need it for a per-frame call before it lets the console go; and it is taken back
// only once the console is free again, since holding the console while waiting for the lock
// would stall the run thread behind every busy Python thread.
template <typename Call> auto withConsole(NESUnit& unit, Call&& call) {
    py::gil_scoped_release release;
    const NESUnit::Access access(unit);
    return call();
}

// runFrame calls the per-frame callable, and runs whole with the interpreter lock: it waits for
// the console without the lock, as above, then takes the lock back before emulating.
void runFrameWithConsole(NESUnit& unit, void (NESUnit::*run)() = &NESUnit::runFrame) {
    if (unit.running)
        throw std::runtime_error("runFrame cannot run while the run thread runs; call stop() first");
    std::optional<NESUnit::Access> access;
    {
        py::gil_scoped_release release;
        access.emplace(unit);
    }
    (unit.*run)();
}

// A snapshot goes straight into the bytes object returned: the console is held, then the
// interpreter lock taken back only to allocate the object (as runFrame holds both).
py::bytes takeState(NESUnit& unit) {
    py::object state;
    withConsole(unit, [&] {
        unit.getState([&](size_t size) {
            py::gil_scoped_acquire gil;
            state = py::reinterpret_steal<py::object>(
                PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(size)));
            if (!state) throw py::error_already_set();
            return reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(state.ptr()));
        });
    });
    return py::reinterpret_steal<py::bytes>(state.release());
}

// Any contiguous buffer of bytes: the export keeps a bytearray from being resized while the
// console reads it without the interpreter lock.
void putState(NESUnit& unit, const py::buffer& state) {
    const py::buffer_info view = state.request();
    if (view.itemsize != 1 || (view.ndim > 1 && view.strides.back() != 1) ||
        PyBuffer_IsContiguous(view.view(), 'C') == 0)
        throw py::type_error("setState() takes the bytes getState() returned");
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(view.ptr),
                                         static_cast<size_t>(view.size));
    withConsole(unit, [&] { unit.setState(bytes); });
}

// A cartridge image held in memory with the name its save folders derive from: a pickled
// console is built again from it.
class StoredImageSource final : public ImageSource {
  public:
    StoredImageSource(std::string name, std::vector<uint8_t> image)
        : stored(std::move(name)), image(std::move(image)) {}
    std::string name() override { return stored; }
    std::vector<uint8_t> read() override { return image; }

  private:
    std::string stored;
    std::vector<uint8_t> image;
};

// A pickled console: the image travels with it (or None for the built-in empty cartridge),
// with the clock rate, the save folder and a snapshot. The per-frame callable and attached
// Controller objects are the script's and stay behind: the copy starts with the built-in ones.
constexpr int pickleFormat = 1;

py::tuple pickleConsole(NESUnit& unit) {
    py::object image = py::none();
    if (unit.cartridgeImage)
        image = py::bytes(reinterpret_cast<const char*>(unit.cartridgeImage->data()),
                          unit.cartridgeImage->size());
    const std::string saveDir = withConsole(unit, [&] { return unit.getSaveDir(); });
    return py::make_tuple(pickleFormat, py::bytes(unit.romName), image, unit.cpu->clockRate,
                          py::bytes(saveDir), takeState(unit));
}

UnitHolder unpickleConsole(const py::tuple& pickled) {
    if (pickled.size() != 6 || !py::isinstance<py::int_>(pickled[0]) ||
        pickled[0].cast<int>() != pickleFormat)
        throw py::value_error("this pickled NES was made by another version of lumetra");
    const auto clockRate = pickled[3].cast<int32_t>();
    UnitHolder unit = pickled[2].is_none() ? makeUnit(clockRate) : [&] {
        const auto image = pickled[2].cast<std::string>();
        StoredImageSource source(pickled[1].cast<std::string>(), {image.begin(), image.end()});
        return makeUnit(static_cast<ImageSource&>(source), clockRate);
    }();
    unit->setSaveDir(pickled[4].cast<std::string>()); // kept only where that folder exists
    putState(*unit, pickled[5].cast<py::buffer>());
    return unit;
}

} // namespace

void bindNes(py::module_& module) {
    constexpr int32_t defaultClock = NESUnit::defaultClockSpeed;
    py::class_<NESUnit, UnitHolder>(module, "NES")
        .def(py::init([](const std::string& romName, int32_t clockSpeed) {
                 return makeUnit(romName, clockSpeed);
             }),
             py::arg("rom_name"), py::arg("CLOCK_SPEED") = defaultClock)
        .def(py::init([](int32_t clockSpeed) { return makeUnit(clockSpeed); }),
             py::arg("CLOCK_SPEED") = defaultClock)
        .def(py::init([](py::object romFile, int32_t clockSpeed) {
                 if (romFile.is_none()) throw py::type_error("rom_file must be a file-like object, not None");
                 PythonImageSource source(std::move(romFile));
                 return makeUnit(static_cast<ImageSource&>(source), clockSpeed);
             }),
             py::arg("rom_file"), py::arg("CLOCK_SPEED") = defaultClock)
        .def("cpuMem", [](NESUnit& u) { return view(u, u.cpu->memory.data(), {0x10000}, {1}); })
        .def("ppuMem", [](NESUnit& u) { return view(u, u.ppu->memory.data(), {0x4000}, {1}); })
        .def("OAM", [](NESUnit& u) { return view(u, u.ppu->OAM.data(), {256}, {1}); })
        .def("getImg",
             [](NESUnit& u) { return view(u, u.ppu->frameBuffer.data(), {240, 256, 3}, {768, 3, 1}); })
        .def("colorLookup", [](NESUnit&) { return colorLookupView(); })
        .def("getAudio", &takeAudio)
        // start and stop may wait for a stop that is joining the run thread.
        .def("start", &NESUnit::start, py::call_guard<py::gil_scoped_release>())
        .def("stop", &NESUnit::stop, py::call_guard<py::gil_scoped_release>())
        .def("saveState", [](NESUnit& u, int32_t slot) { withConsole(u, [&] { u.saveState(slot); }); })
        .def("loadState",
             [](NESUnit& u, int32_t slot) { return withConsole(u, [&] { return u.loadState(slot); }); })
        .def("setPaused", &NESUnit::setPaused)
        .def("setSaveDir",
             [](NESUnit& u, const std::string& folder) {
                 return withConsole(u, [&] { return u.setSaveDir(folder); });
             })
        .def("getSaveDir", [](NESUnit& u) { return withConsole(u, [&] { return u.getSaveDir(); }); })
        .def(
            "setController",
            [](NESUnit& u, const py::object& controller, int port) {
                // None is refused as a failed reference conversion (RuntimeError), any other
                // object that is not a Controller as an argument mismatch (TypeError).
                if (controller.is_none()) throw py::cast_error("cannot take None as a Controller reference");
                if (!py::isinstance<ControllerWrapper>(controller))
                    throw py::type_error("setController() takes a lumetra.Controller and a port");
                const auto& wrapper = controller.cast<const ControllerWrapper&>();
                withConsole(u, [&] { u.setController(wrapper, port); });
            },
            py::keep_alive<1, 2>())
        .def("frameCount", &NESUnit::frameCount)
        .def("cycleCount", &NESUnit::cycleCount)
        .def("runFrame", [](NESUnit& u) { runFrameWithConsole(u); })
        .def("perFrame",
             [](NESUnit& u, std::function<void()> callback) {
                 // The old callable is released after the console is let go, with the interpreter lock.
                 withConsole(u, [&] { u.frameCallback.swap(callback); });
             })
        // A copy of the last published picture, taken whole under the lock the PPU publishes
        // with: unlike the getImg view it never shows two frames at once while the run thread runs.
        .def("getImgCopy",
             [](NESUnit& u) {
                 py::array_t<uint8_t> picture({NES::PPU::height, NES::PPU::width, 3});
                 std::lock_guard lock(u.ppu->frameLock);
                 std::memcpy(picture.mutable_data(), u.ppu->frameBuffer.data(), NES::PPU::pictureBytes);
                 return picture;
             })
        .def("getState", &takeState,
             "The whole console as bytes: CPU, PPU, APU, board, controller ports and memories, so "
             "that setState() of them makes this console, or another of the same cartridge, "
             "indistinguishable from this one now. Buttons stay with their Controller objects.")
        .def("setState", &putState, py::arg("state"),
             "Puts back a snapshot from getState() of a console of the same cartridge. Raises "
             "ValueError, changing nothing, for bytes that are not a snapshot, are of another "
             "cartridge or version, have the wrong length or are damaged.")
        .def(py::pickle(&pickleConsole, &unpickleConsole))
        .def(
            "skipFrame", [](NESUnit& u) { runFrameWithConsole(u, &NESUnit::skipFrame); },
            "runFrame() for a frame nobody will look at: its picture is neither composed nor published "
            "(getImg() keeps showing the frame before), which saves time; memories, sound, timing, "
            "sprite 0 hit and overflow come out exactly as with runFrame().");
    refuseUninitialisedInstances(typeid(NESUnit));
    registerForkHooks();
}

} // namespace lumetra_bindings
