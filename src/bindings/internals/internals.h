#pragma once
// The private module _lumetra_internals: white-box access to the components of an `NES`
// object for the project's tests and tools. The public module `lumetra` stays exactly as
// documented; everything that only tests need lives here.
#include <pybind11/pybind11.h>

namespace lumetra_internals {

void bindCpu(pybind11::module_& module);
void bindPpu(pybind11::module_& module);
void bindApu(pybind11::module_& module);
void bindCartridge(pybind11::module_& module);
void bindConsole(pybind11::module_& module);
void bindLookups(pybind11::module_& module);
void bindObservations(pybind11::module_& module);
void bindPool(pybind11::module_& module);

} // namespace lumetra_internals
