#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "agent/area_axis.h"
#include "common/byte_lookup.h"

namespace NES {

// A grayscale observation shrunk from a 240 x 256 picture of palette colours in one pass, on
// processors with AVX-512's byte permutes (VBMI) and byte dot products (VNNI): each source
// row's luminances are looked up 64 at a time in the whole table, pooled with the remembered
// row, and summed across into 16 output columns at a time; the rows' sums are then summed down.
// The integers are those of Observation's own passes, so the bytes are the same; what it saves
// is the passes over the whole picture in between.
class WideShrink {
  public:
    // Whether this processor has the instructions (checked once).
    static bool available();

    // The plan for shrinking along `down` (240 rows) and `across` (256 columns). It fits unless
    // an output column overlaps more than four source columns or has a weight above 127 (one
    // signed byte) once the weights across are divided by their common divisor (which the
    // weights down take on instead), or sixteen neighbouring output columns reach past 128
    // source columns from the multiple of 64 below their first.
    WideShrink(const AreaAxis& down, const AreaAxis& across);
    bool fits() const { return fitting; }

    // Writes the observation of `colours` (looked up in `luminance`), each pixel the larger of
    // its luminance and the one in `previous` (or null: no pooling), into `out`: rows x columns
    // bytes. Returns false, `out` being of no use then, where a colour of 64 or more turns up.
    bool write(const ByteTable& luminance, const uint8_t* colours, const uint8_t* previous,
               uint8_t* out) const;

    // Sixteen output columns: the 64-byte block of the source row their window starts in, and
    // for each column four source columns (counted from that block) with their weights, 0 where
    // the column overlaps fewer.
    struct Chunk {
        int block = 0;
        std::array<uint8_t, 64> taps{};
        std::array<int8_t, 64> weights{};
    };

  private:
    AreaAxis down; // its weights times the common divisor of those across
    int columns = 0;
    std::vector<Chunk> chunks;
    bool fitting = true;
};

} // namespace NES
