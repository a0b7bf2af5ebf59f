#pragma once
#include <pybind11/pybind11.h>

namespace lumetra_bindings {

void bindNes(pybind11::module_& module);
void bindController(pybind11::module_& module);
void bindCartridgeInfo(pybind11::module_& module);
void bindBatch(pybind11::module_& module);
void registerErrorTranslation();
// Diagnostics through Python's sys.stdout, and the module's setVerbose.
void bindOutput(pybind11::module_& module);

} // namespace lumetra_bindings
