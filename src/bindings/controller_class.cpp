#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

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

bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// The one reading of a button combination, for the command line and the Gymnasium actions:
// names joined by '+', in any case, with spaces around them; "", "none" or "noop" for none.
uint8_t buttonByte(std::string_view combination) {
    const std::string_view whole = trimmed(combination);
    if (whole.empty() || sameName(whole, "none") || sameName(whole, "noop")) return 0;
    uint8_t byte = 0;
    for (std::string_view rest = whole;;) {
        const size_t plus = rest.find('+');
        const std::string_view name = trimmed(rest.substr(0, plus));
        const auto found = std::ranges::find_if(
            NES::buttonNames, [&](std::string_view button) { return sameName(button, name); });
        if (found == NES::buttonNames.end()) {
            std::string known;
            for (const std::string_view button : NES::buttonNames)
                known += (known.empty() ? "" : ", ") + std::string(button);
            throw std::invalid_argument("unknown button '" + std::string(name) + "': the buttons are " +
                                        known);
        }
        byte |= static_cast<uint8_t>(1 << (found - NES::buttonNames.begin()));
        if (plus == std::string_view::npos) return byte;
        rest = rest.substr(plus + 1);
    }
}

} // namespace

void bindController(py::module_& module) {
    py::tuple names(NES::buttonNames.size());
    for (size_t i = 0; i < NES::buttonNames.size(); ++i) names[i] = py::str(std::string(NES::buttonNames[i]));
    module.attr("BUTTONS") = names;
    module.def("buttonByte", &buttonByte, py::arg("combination"),
               R"(The button byte of a combination such as "Right+A" (bit i: BUTTONS[i] pressed):
names joined by '+', in any case; "", "none" or "noop" for no button. Raises ValueError
for an unknown name.)");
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
