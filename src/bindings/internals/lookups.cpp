#include <pybind11/stl.h>

#include <string>
#include <utility>

#include "bindings/internals/internals.h"
#include "common/byte_lookup.h"

namespace py = pybind11;

namespace lumetra_internals {

namespace {
NES::Lookups lookupsOf(bool vector) {
    return vector ? NES::Lookups::vector : NES::Lookups::plain;
}
} // namespace

// The byte look-ups both ways, so that the tests can hold the vector one to the plain one.
void bindLookups(py::module_& module) {
    module.def("vectorLookups", [] { return NES::fastestLookups() == NES::Lookups::vector; });
    module.def(
        "lookUpBytes",
        [](const NES::ByteTable& table, const std::string& index, bool vector) {
            std::string out(index.size(), '\0');
            const bool known =
                NES::lookUpBytes(table, reinterpret_cast<const uint8_t*>(index.data()),
                                 reinterpret_cast<uint8_t*>(out.data()), index.size(), lookupsOf(vector));
            return std::make_pair(known, py::bytes(out));
        },
        py::arg("table"), py::arg("index"), py::arg("vector"));
}

} // namespace lumetra_internals
