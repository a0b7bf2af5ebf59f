#include <pybind11/functional.h>

#include "bindings/internals/internals.h"
#include "core/nes_unit.h"

namespace py = pybind11;

namespace lumetra_internals {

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
    module.def("saveDir", [](const NESUnit& unit) { return unit.saveDir; });
    module.def("batteryDir", [](const NESUnit& unit) { return unit.batteryDir; });
}

} // namespace lumetra_internals
