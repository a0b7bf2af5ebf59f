#include "common/serializer.h"
#include "cpu/cpu.h"
#include "input/controller.h"

namespace NES {

namespace {

// Latches a record: A ends in bit 7, Right in bit 0.
uint8_t latchRecord(const ControllerWrapper& record) {
    uint8_t latched = 0;
    for (uint8_t state : record.buttons()) latched = static_cast<uint8_t>((latched << 1) | (state & 1));
    return latched;
}

} // namespace

void strobeControllers(CPU& cpu, uint8_t value) {
    cpu.strobe = value & 1;
    if (!cpu.strobe) return;
    for (int port = 0; port < 2; ++port) cpu.shiftRegister[port] = latchRecord(*cpu.controllers[port]);
}

uint8_t readControllerPort(CPU& cpu, int port) {
    uint8_t& shift = cpu.shiftRegister[port];
    // Bits 5-7 are not driven: they keep the bus value (usually $40, the address's high byte).
    const uint8_t result = static_cast<uint8_t>((cpu.openBus & 0xE0) | (shift >> 7));
    if (!cpu.strobe) shift = static_cast<uint8_t>((shift << 1) | 1);
    return result;
}

void serializeControllerPorts(CPU& cpu, Serializer& s) {
    s.field(cpu.strobe);
    s.field(cpu.shiftRegister);
}

} // namespace NES
