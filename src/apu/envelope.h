#pragma once
#include <cstdint>

namespace NES {

class Serializer;

// Volume envelope of a pulse or the noise channel. Its control byte ($4000, $4004, $400C)
// holds the loop flag (bit 5), the constant-volume flag (bit 4) and the volume or divider
// period (bits 0-3).
struct Envelope {
    bool start = false;
    uint8_t divider = 0;
    uint8_t decay = 0;

    // Quarter-frame clock: the divider counts down the period, each expiry lowers the decay
    // level, which wraps to 15 only in loop mode.
    void clock(uint8_t control) {
        if (start) {
            start = false;
            decay = 15;
            divider = control & 0x0F;
        } else if (divider != 0) {
            --divider;
        } else {
            divider = control & 0x0F;
            if (decay != 0)
                --decay;
            else if (control & 0x20)
                decay = 15;
        }
    }

    // state.cpp: every field a snapshot carries, in both directions.
    void serialize(Serializer& serializer);

    uint8_t volume(uint8_t control) const { return (control & 0x10) ? (control & 0x0F) : decay; }
};

} // namespace NES
