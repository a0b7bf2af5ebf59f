#pragma once
#include <pybind11/pybind11.h>

namespace lumetra_bindings {

void bindNes(pybind11::module_& module);
void bindController(pybind11::module_& module);
void registerErrorTranslation();

} // namespace lumetra_bindings
