#include <pybind11/stl.h>

#include <array>
#include <stdexcept>

#include "bindings/internals/internals.h"
#include "cartridge/cnrom.h"
#include "cartridge/mmc1.h"
#include "cartridge/mmc3.h"
#include "cartridge/ntdec2722.h"
#include "cartridge/uxrom.h"
#include "core/nes_unit.h"
#include "scratch_board.h"

namespace py = pybind11;

namespace lumetra_internals {

namespace {

constexpr size_t stateBlockSize = 256;

NES::MapperContext contextOf(NESUnit& unit) {
    return NES::MapperContext{unit.cpu.get(), unit.ppu.get(), unit.apu.get()};
}

// The boards' registers, reached through li.rom(nes).mapper as the board's own class.
void bindMappers(py::module_& module) {
    py::class_<NES::Mapper>(module, "Mapper")
        .def_readonly("number", &NES::Mapper::number)
        .def_readonly("firstWatchedWrite", &NES::Mapper::firstWatchedWrite)
        .def_readonly("watchesReads", &NES::Mapper::watchesReads)
        .def_readonly("watchesDots", &NES::Mapper::watchesDots)
        .def_readonly("watchesA12", &NES::Mapper::watchesA12);
    py::class_<NES::UxROM, NES::Mapper>(module, "UxROM").def_readwrite("bank", &NES::UxROM::bank);
    py::class_<NES::CNROM, NES::Mapper>(module, "CNROM").def_readwrite("bank", &NES::CNROM::bank);
    py::class_<NES::NTDEC2722, NES::Mapper>(module, "NTDEC2722")
        .def_readwrite("irqCounter", &NES::NTDEC2722::irqCounter)
        .def_readwrite("irqEnabled", &NES::NTDEC2722::irqEnabled);
    py::class_<NES::MMC1, NES::Mapper>(module, "MMC1")
        .def_readwrite("prgMode", &NES::MMC1::prgMode)
        .def_readwrite("chrMode", &NES::MMC1::chrMode)
        .def_readwrite("shift", &NES::MMC1::shift)
        .def_readwrite("latch", &NES::MMC1::latch);
    py::class_<NES::MMC3, NES::Mapper>(module, "MMC3")
        .def_readwrite("bankSelect", &NES::MMC3::bankSelect)
        .def_readwrite("bankMode", &NES::MMC3::bankMode)
        .def_readwrite("prgRamProtect", &NES::MMC3::prgRamProtect)
        .def_readwrite("prgRamEnable", &NES::MMC3::prgRamEnable)
        .def_readwrite("irqEnabled", &NES::MMC3::irqEnabled)
        .def_readwrite("reserved16", &NES::MMC3::reserved16)
        .def_readwrite("irqCounter", &NES::MMC3::irqCounter)
        .def_readwrite("irqLatch", &NES::MMC3::irqLatch)
        .def_property(
            "reserved8",
            [](const NES::MMC3& m) { return std::array<uint8_t, 2>{m.reserved8[0], m.reserved8[1]}; },
            [](NES::MMC3& m, std::array<uint8_t, 2> bytes) {
                m.reserved8[0] = bytes[0];
                m.reserved8[1] = bytes[1];
            });

    // The save-state block as the save-state code handles it: zero-filled, then writeState.
    module.def("mapperWriteState", [](NESUnit& unit) {
        std::array<uint8_t, stateBlockSize> block{};
        NES::MapperContext context = contextOf(unit);
        unit.rom->mapper->writeState(context, block.data());
        return py::bytes(reinterpret_cast<const char*>(block.data()), block.size());
    });
    module.def("mapperReadState", [](NESUnit& unit, const py::bytes& data) {
        const std::string block = data;
        if (block.size() != stateBlockSize) throw std::invalid_argument("a mapper state block is 256 bytes");
        NES::MapperContext context = contextOf(unit);
        unit.rom->mapper->readState(context, reinterpret_cast<const uint8_t*>(block.data()));
    });
}

} // namespace

// The board table, and the suite's throw-away board added to it.
void bindBoardTable(py::module_& module) {
    module.def("boardRows", [] {
        py::list rows;
        for (const NES::BoardRow& row : NES::boardRows())
            rows.append(py::dict(py::arg("number") = row.number, py::arg("name") = row.name,
                                 py::arg("foldsPrg") = row.foldsPrg, py::arg("stateBytes") = row.stateBytes));
        return rows;
    });
    // Into this module's table and into the one of `lumetra`, which builds the consoles.
    module.def("registerScratchBoard", [] {
        NES::registerBoard(NES::scratchBoardRow);
        const auto publicTable = py::module_::import("lumetra").attr("_registerBoard").cast<py::capsule>();
        using RegisterBoard = void (*)(const NES::BoardRow&);
        reinterpret_cast<RegisterBoard>(publicTable.get_pointer())(NES::scratchBoardRow);
    });
}

void bindCartridge(py::module_& module) {
    bindMappers(module);
    bindBoardTable(module);
    py::class_<NES::ROM>(module, "ROM")
        .def_readonly("hasBattery", &NES::ROM::hasBattery)
        .def_property_readonly("mirroring",
                               [](const NES::ROM& r) { return static_cast<int32_t>(r.mirroring); })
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
        .def_property_readonly("boardName",
                               [](const NES::ROM& r) {
                                   return r.board.name ? py::object(py::str(r.board.name))
                                                       : py::object(py::none());
                               })
        .def_property_readonly(
            "mapper", [](NES::ROM& r) { return r.mapper.get(); }, py::return_value_policy::reference_internal)
        .def_property_readonly("mapperClass",
                               [](const NES::ROM& r) { return std::string(typeid(*r.mapper).name()); })
        .def("chrBankOffset", [](NES::ROM& r, int64_t unit) {
            // Where chrBankPointer points: an offset into the CHR ROM, or into PPU memory for CHR-RAM.
            const uint8_t* base = r.chrSize > 0 ? r.chrData.data() : r.chrRam;
            return static_cast<int64_t>(r.chrBankPointer(unit) - base);
        });
}

} // namespace lumetra_internals
