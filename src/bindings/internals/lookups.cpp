#include <pybind11/stl.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "bindings/internals/internals.h"
#include "common/byte_lookup.h"

namespace py = pybind11;

namespace lumetra_internals {

namespace {
NES::Lookups lookupsOf(const std::string& way) {
    if (way == "plain") return NES::Lookups::plain;
    if (way == "vector") return NES::Lookups::vector;
    if (way == "wide") return NES::Lookups::wide;
    throw std::invalid_argument("the look-ups are 'plain', 'vector' or 'wide', not '" + way + "'");
}
} // namespace

// The byte look-ups every way, so that the tests can hold the others to the plain one.
void bindLookups(py::module_& module) {
    module.def(
        "lookUpBytes",
        [](const NES::ByteTable& table, const std::string& index, const std::string& way) {
            std::string out(index.size(), '\0');
            const bool known =
                NES::lookUpBytes(table, reinterpret_cast<const uint8_t*>(index.data()),
                                 reinterpret_cast<uint8_t*>(out.data()), index.size(), lookupsOf(way));
            return std::make_pair(known, py::bytes(out));
        },
        py::arg("table"), py::arg("index"), py::arg("way"));
}

} // namespace lumetra_internals
