#include "bindings/internals/internals.h"
#include "core/nes_unit.h"

namespace py = pybind11;

namespace lumetra_internals {

void bindPpu(py::module_& module) {
    py::class_<NES::PPU>(module, "PPU")
        .def_readwrite("v", &NES::PPU::v)
        .def_readwrite("t", &NES::PPU::t)
        .def_readwrite("fineX", &NES::PPU::fineX)
        .def_readwrite("w", &NES::PPU::w)
        .def_readwrite("oamAddr", &NES::PPU::oamAddr)
        .def_readwrite("readBuffer", &NES::PPU::readBuffer)
        .def_readwrite("mirroring", &NES::PPU::mirroring)
        .def_readwrite("chrBank", &NES::PPU::chrBank)
        .def_readwrite("scanline", &NES::PPU::scanline)
        .def_readwrite("cycle", &NES::PPU::cycle)
        .def_readwrite("dotCount", &NES::PPU::dotCount)
        .def_readwrite("frameCount", &NES::PPU::frameCount)
        .def_readwrite("postRender", &NES::PPU::postRender)
        .def_readonly("renderingEnabled", &NES::PPU::renderingEnabled)
        .def_readwrite("vblank", &NES::PPU::vblank)
        .def_readwrite("nmiOccurred", &NES::PPU::nmiOccurred)
        .def_readwrite("vblankSuppressed", &NES::PPU::vblankSuppressed)
        .def_readwrite("nmiSuppressed", &NES::PPU::nmiSuppressed)
        .def_readwrite("debugDump", &NES::PPU::debugDump)
        .def_readonly("spriteCount", &NES::PPU::spriteCount)
        .def_readonly("lineSpriteCount", &NES::PPU::lineSpriteCount)
        .def_readonly("sprite0OnLine", &NES::PPU::sprite0OnLine)
        .def("step", &NES::PPU::step)
        .def("runUntil", &NES::PPU::runUntil)
        .def("mirrorAddress", &NES::PPU::mirrorAddress)
        .def("readRegister", &NES::PPU::readRegister)
        .def("writeRegister", &NES::PPU::writeRegister);
}

} // namespace lumetra_internals
