#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "agent/observation.h"
#include "bindings/internals/internals.h"
#include "ppu/ppu.h"

namespace py = pybind11;

namespace lumetra_internals {

namespace {
constexpr size_t pixels = static_cast<size_t>(NES::PPU::height) * NES::PPU::width;

NES::ObservationKind kindOf(const std::string& name) {
    if (name == "rgb") return NES::ObservationKind::rgb;
    if (name == "grayscale") return NES::ObservationKind::grayscale;
    throw std::invalid_argument("an observation is 'rgb' or 'grayscale', not '" + name + "'");
}

// A picture of 240 x 256 RGB bytes and, or not, the palette colour of each pixel.
NES::Observation::Picture pictureOf(const std::string& rgb, const std::optional<std::string>& colours) {
    if (rgb.size() != 3 * pixels || (colours && colours->size() != pixels))
        throw std::invalid_argument("a picture is 240 x 256 pixels");
    return {reinterpret_cast<const uint8_t*>(rgb.data()),
            colours ? reinterpret_cast<const uint8_t*>(colours->data()) : nullptr};
}
} // namespace

// Observations made with and without WideShrink, so that the tests can hold one to the other.
void bindObservations(py::module_& module) {
    module.def("wideShrinkAvailable", &NES::WideShrink::available);
    py::class_<NES::Observation>(module, "Observation")
        .def(py::init([](const std::string& kind, int height, int width, bool maxPool, bool wide) {
                 return NES::Observation(kindOf(kind), height, width, maxPool, wide);
             }),
             py::arg("kind"), py::arg("height"), py::arg("width"), py::arg("max_pool"), py::arg("wide"))
        .def_property_readonly("wide", &NES::Observation::wide)
        .def(
            "remember",
            [](NES::Observation& observation, const std::string& rgb,
               const std::optional<std::string>& colours) { observation.remember(pictureOf(rgb, colours)); },
            py::arg("rgb"), py::arg("colours"))
        .def(
            "write",
            [](NES::Observation& observation, const std::string& rgb,
               const std::optional<std::string>& colours) {
                std::string out(observation.bytes(), '\0');
                observation.write(pictureOf(rgb, colours), reinterpret_cast<uint8_t*>(out.data()));
                return py::bytes(out);
            },
            py::arg("rgb"), py::arg("colours"));
}

} // namespace lumetra_internals
