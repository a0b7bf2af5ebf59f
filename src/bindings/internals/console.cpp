#include <pybind11/functional.h>

#include "bindings/internals/internals.h"
#include "core/nes_unit.h"

namespace py = pybind11;

namespace lumetra_internals {

namespace {

// A board that stores a known pattern in every byte of its save-state block and keeps the
// block it is given back, so that tests can see where the block lies in a state file. It
// watches nothing, so the bus and the PPU never call it otherwise.
class ProbeMapper final : public NES::Mapper {
  public:
    ProbeMapper() : Mapper(0) {}
    void writeState(NES::MapperContext&, uint8_t* block) override {
        for (int i = 0; i < 256; ++i) block[i] = static_cast<uint8_t>(i ^ 0xA5);
    }
    void readState(NES::MapperContext&, const uint8_t* block) override {
        received.assign(block, block + 256);
    }

    std::string received;
};

} // namespace

// Each accessor returns a component of the console, keeping the console alive while it is used.
void bindConsole(py::module_& module) {
    module.def(
        "cpu", [](NESUnit& unit) { return unit.cpu.get(); }, py::return_value_policy::reference,
        py::keep_alive<0, 1>());
    module.def(
        "ppu", [](NESUnit& unit) { return unit.ppu.get(); }, py::return_value_policy::reference,
        py::keep_alive<0, 1>());
    module.def(
        "apu", [](NESUnit& unit) { return unit.apu.get(); }, py::return_value_policy::reference,
        py::keep_alive<0, 1>());
    module.def(
        "rom", [](NESUnit& unit) { return unit.rom.get(); }, py::return_value_policy::reference,
        py::keep_alive<0, 1>());
    module.def("runStep", &NESUnit::runStep);
    // Every shortcut off (true) or on again (false).
    module.def("setReference", &NESUnit::setReference);
    module.def("saveDir", [](const NESUnit& unit) { return unit.saveDir.path; });
    module.def("batteryDir", [](const NESUnit& unit) { return unit.batteryDir.path; });
    // Replaces the cartridge's board by the probe above (rewiring the CPU and the PPU to it).
    module.def("installProbeMapper", [](NESUnit& unit) {
        unit.rom->mapper = std::make_unique<ProbeMapper>();
        unit.cpu->attachCartridge(*unit.rom);
        unit.ppu->mapper = unit.rom->mapper.get();
    });
    // The block the probe was last given by a state load (empty before any).
    module.def("probeReceived", [](const NESUnit& unit) {
        return py::bytes(dynamic_cast<const ProbeMapper&>(*unit.rom->mapper).received);
    });
}

} // namespace lumetra_internals
