#include <array>
#include <string>

#include <pybind11/pybind11.h>

#include "bindings/bindings.h"
#include "bindings/initialised.h"
#include "input/controller.h"

namespace py = pybind11;

namespace lumetra_bindings {

namespace {

// The first eight items of any sequence (list, tuple, NumPy array, ...), each taken as a truth
// value: True and non-zero numbers press, False, zero and None release. All eight are converted
// before any is stored, so a bad item changes nothing.
void updateInputs(Initialised<ControllerWrapper> controller, const py::sequence& buttons) {
    const size_t count = buttons.size();
    std::array<uint8_t, 8> states;
    if (count < states.size())
        throw py::index_error(
            "updateInputs() needs eight button states (A, B, Select, Start, Up, Down, Left, "
            "Right), got " +
            std::to_string(count));
    for (size_t i = 0; i < states.size(); ++i) {
        const py::object item = buttons[i];
        py::detail::make_caster<bool> truth;
        if (!truth.load(item, true))
            throw py::cast_error("updateInputs() button " + std::to_string(i) + " is a " +
                                 std::string(py::str(py::type::handle_of(item).attr("__name__"))) +
                                 ", not a truth value (a bool, a number or None)");
        states[i] = static_cast<bool>(truth) ? 1 : 0;
    }
    controller->setButtons(states);
}

} // namespace

void bindController(py::module_& module) {
    py::class_<ControllerWrapper> controller(
        module, "Controller",
        "A controller's button states, attached to a console port with `NES.setController`.");
    controller.def(py::init<>(), "All buttons released.")
        .def("updateInputs", &updateInputs, py::arg("buttons"),
             R"(Set the eight buttons A, B, Select, Start, Up, Down, Left, Right from the first eight
items of a sequence (a list, a tuple, a NumPy array; true = pressed, further items are
ignored). Raises IndexError for fewer than eight items and RuntimeError for an item
that is not a truth value; nothing changes then.)");
    refuseSecondInit(controller);
}

} // namespace lumetra_bindings
