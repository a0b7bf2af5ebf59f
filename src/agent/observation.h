#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "agent/area_axis.h"
#include "agent/wide_shrink.h"

namespace NES {

// What an agent sees of a picture (240 x 256 RGB bytes, row-major).
enum class ObservationKind {
    none,      // no picture at all: the agent looks at memory only
    rgb,       // three bytes a pixel
    grayscale, // one byte a pixel: the luminance 0.299 R + 0.587 G + 0.114 B, rounded
};

// Turns pictures into observations: the colour conversion, the pixel-wise maximum with the
// picture remembered before (against the flicker of sprites drawn every other frame), then an
// area-average resize. Everything it needs is allocated when it is built.
class Observation {
  public:
    // Throws std::invalid_argument for a size outside 1-240 rows and 1-256 columns: area
    // averaging only shrinks. A grayscale resize is done by WideShrink where it can be, unless
    // `wide` is false.
    Observation(ObservationKind kind, int height, int width, bool maxPool, bool wide = true);

    ObservationKind kind() const { return kindOf; }
    bool maxPool() const { return pooling; }
    int height() const { return rows; }
    int width() const { return columns; }
    int channels() const { return kindOf == ObservationKind::rgb ? 3 : 1; }
    // Bytes of one observation: height x width x channels (0 for ObservationKind::none).
    size_t bytes() const;

    // A published picture: its RGB bytes and, where known, the palette colour of each pixel
    // (PPU::knownColours: 0-63, or PPU::unknownColour), which spares working out luminances.
    struct Picture {
        const uint8_t* rgb;
        const uint8_t* colours; // or null: none known
    };
    // Keeps `picture` as the one before the next write (with max pooling only).
    void remember(Picture picture);
    // Writes the observation of `picture` (with max pooling: of its maximum with the picture
    // remembered) into `out`, bytes() of them.
    void write(Picture picture, uint8_t* out);
    // Whether writes go by WideShrink where the picture's colours are known.
    bool wide() const { return shrink.has_value(); }

  private:
    void convert(Picture picture, uint8_t* into) const;
    void resize(const uint8_t* full, uint8_t* out);

    ObservationKind kindOf;
    int rows;
    int columns;
    bool pooling;
    AreaAxis down;
    AreaAxis across;
    std::optional<WideShrink> shrink;
    std::vector<uint8_t> previous; // the remembered picture, converted
    std::vector<uint8_t> current;  // the picture being written, converted
    // The resize's steps (see resize), rows and output columns padded to multiples of 8.
    size_t paddedRows = 0;
    size_t paddedLine = 0;
    std::vector<uint16_t> halfway;    // after the vertical pass
    std::vector<uint16_t> sideways;   // halfway turned on its side: column by column
    std::vector<uint32_t> acrossSums; // the sums of one output column, row by row
    std::vector<uint16_t> finished;   // the observation on its side, column by column
    std::vector<uint16_t> upright;    // and turned back
};

} // namespace NES
