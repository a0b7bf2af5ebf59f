#include "bindings/internals/internals.h"

PYBIND11_MODULE(_lumetra_internals, module) {
    pybind11::module_::import("lumetra"); // registers NES, whose objects the functions here take
    lumetra_internals::bindCpu(module);
    lumetra_internals::bindPpu(module);
    lumetra_internals::bindApu(module);
    lumetra_internals::bindCartridge(module);
    lumetra_internals::bindConsole(module);
    lumetra_internals::bindLookups(module);
    lumetra_internals::bindObservations(module);
    lumetra_internals::bindPool(module);
}
