#pragma once
#include <typeinfo>

#include <pybind11/pybind11.h>

namespace lumetra_bindings {

void bindNes(pybind11::module_& module);
void bindController(pybind11::module_& module);
void bindCartridgeInfo(pybind11::module_& module);
void bindBatch(pybind11::module_& module);
void registerErrorTranslation();
// pybind11 lets `Class.__new__(Class)` make an instance whose __init__ never ran, and hands
// its methods raw, unconstructed memory for the missing object. For the bound C++ type
// `type`, every method of such an instance raises TypeError instead.
void refuseUninitialisedInstances(const std::type_info& type);

} // namespace lumetra_bindings
