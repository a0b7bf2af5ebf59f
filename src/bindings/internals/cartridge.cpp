#include <pybind11/stl.h>

#include "bindings/internals/internals.h"
#include "core/nes_unit.h"

namespace py = pybind11;

namespace lumetra_internals {

void bindCartridge(py::module_& module) {
    py::class_<NES::ROM>(module, "ROM")
        .def_readonly("hasBattery", &NES::ROM::hasBattery)
        .def_readonly("mirroring", &NES::ROM::mirroring)
        .def_readonly("headerValid", &NES::ROM::headerValid)
        .def_readonly("isNes2", &NES::ROM::isNes2)
        .def_readonly("prgSize", &NES::ROM::prgSize)
        .def_readonly("chrSize", &NES::ROM::chrSize)
        .def_readonly("header", &NES::ROM::header)
        .def_property_readonly("trainer",
                               [](const NES::ROM& r) {
                                   return py::bytes(reinterpret_cast<const char*>(r.trainer.data()),
                                                    r.trainer.size());
                               })
        .def_property_readonly("prgData",
                               [](const NES::ROM& r) {
                                   return py::bytes(reinterpret_cast<const char*>(r.prgData.data()),
                                                    r.prgData.size());
                               })
        .def_property_readonly("chrData",
                               [](const NES::ROM& r) {
                                   return py::bytes(reinterpret_cast<const char*>(r.chrData.data()),
                                                    r.chrData.size());
                               })
        .def_property_readonly("mapperNumber", [](const NES::ROM& r) { return r.mapper->number; })
        .def_property_readonly("mapperClass",
                               [](const NES::ROM& r) { return std::string(typeid(*r.mapper).name()); })
        .def("chrBankOffset", [](NES::ROM& r, int64_t unit) {
            // Where chrBankPointer points: an offset into the CHR ROM, or into PPU memory for CHR-RAM.
            const uint8_t* base = r.chrSize > 0 ? r.chrData.data() : r.chrRam;
            return static_cast<int64_t>(r.chrBankPointer(unit) - base);
        });
}

} // namespace lumetra_internals
