#include "bindings/internals/internals.h"
#include "core/nes_unit.h"

namespace py = pybind11;

namespace lumetra_internals {

void bindApu(py::module_& module) {
    py::class_<NES::APU>(module, "APU")
        .def_readwrite("apuCycles", &NES::APU::apuCycles)
        .def_readwrite("samplesProduced", &NES::APU::samplesProduced)
        .def_readonly("sampleRate", &NES::APU::sampleRate)
        .def_readonly("halfClock", &NES::APU::halfClock)
        .def("tick", &NES::APU::tick);
}

} // namespace lumetra_internals
