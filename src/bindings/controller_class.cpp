#include <array>

#include <pybind11/pybind11.h>

#include "bindings/bindings.h"
#include "input/controller.h"

namespace py = pybind11;

namespace lumetra_bindings {

void bindController(py::module_& module) {
    py::class_<ControllerWrapper>(module, "Controller")
        .def(py::init<>())
        .def("updateInputs", [](ControllerWrapper& controller, const py::list& buttons) {
            // All eight are converted before any is stored, so a bad item changes nothing.
            std::array<uint8_t, 8> states;
            for (size_t i = 0; i < states.size(); ++i) {
                if (i >= buttons.size()) throw py::index_error("list index out of range");
                states[i] = py::cast<bool>(buttons[i]) ? 1 : 0;
            }
            controller.setButtons(states);
        });
    refuseUninitialisedInstances(typeid(ControllerWrapper));
}

} // namespace lumetra_bindings
