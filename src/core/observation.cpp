#include "core/observation.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ppu/ppu.h"

namespace NES {

namespace {
constexpr int sourceRows = PPU::height;
constexpr int sourceColumns = PPU::width;
constexpr size_t sourcePixels = static_cast<size_t>(sourceRows) * sourceColumns;
} // namespace

Observation::Observation(ObservationKind kind, int height, int width, bool maxPool)
    : kindOf(kind), rows(height), columns(width), pooling(maxPool && kind != ObservationKind::none) {
    if (height < 1 || height > sourceRows || width < 1 || width > sourceColumns)
        throw std::invalid_argument("an observation is 1-" + std::to_string(sourceRows) + " rows by 1-" +
                                    std::to_string(sourceColumns) + " columns, not " +
                                    std::to_string(height) + " by " + std::to_string(width));
    if (kind == ObservationKind::none) return;
    down = areaAxis(sourceRows, height);
    across = areaAxis(sourceColumns, width);
    const size_t full = sourcePixels * static_cast<size_t>(channels());
    current.resize(full);
    if (pooling) previous.resize(full);
    halfway.resize(static_cast<size_t>(sourceRows) * width * channels());
}

size_t Observation::bytes() const {
    return kindOf == ObservationKind::none ? 0 : static_cast<size_t>(rows) * columns * channels();
}

Observation::Axis Observation::areaAxis(int source, int target) {
    Axis axis;
    axis.total = static_cast<uint32_t>(source);
    for (int o = 0; o < target; ++o) {
        // Output cell o spans [o x S, (o + 1) x S), source cell s spans [s x N, (s + 1) x N).
        const int begin = o * source;
        const int end = begin + source;
        const int first = begin / target;
        const int last = (end - 1) / target;
        axis.first.push_back(first);
        axis.count.push_back(last - first + 1);
        axis.offset.push_back(static_cast<int>(axis.weight.size()));
        for (int s = first; s <= last; ++s)
            axis.weight.push_back(
                static_cast<uint32_t>(std::min(end, (s + 1) * target) - std::max(begin, s * target)));
    }
    return axis;
}

void Observation::convert(const uint8_t* picture, uint8_t* into) const {
    if (kindOf == ObservationKind::rgb) {
        std::memcpy(into, picture, sourcePixels * 3);
        return;
    }
    for (size_t i = 0; i < sourcePixels; ++i, picture += 3)
        into[i] =
            static_cast<uint8_t>((299u * picture[0] + 587u * picture[1] + 114u * picture[2] + 500u) / 1000u);
}

void Observation::remember(const uint8_t* picture) {
    if (pooling) convert(picture, previous.data());
}

void Observation::write(const uint8_t* picture, uint8_t* out) {
    if (kindOf == ObservationKind::none) return;
    const bool resized = rows != sourceRows || columns != sourceColumns;
    // Without pooling or resizing the conversion goes straight to the caller's array.
    uint8_t* const full = pooling || resized ? current.data() : out;
    convert(picture, full);
    if (pooling)
        for (size_t i = 0; i < current.size(); ++i) full[i] = std::max(full[i], previous[i]);
    if (resized)
        resize(full, out);
    else if (full != out)
        std::memcpy(out, full, bytes());
}

// Separable: each row is averaged across first (sums of at most 255 x 256), then the columns
// down (sums of at most 255 x 256 x 240, well inside 32 bits); one rounding at the end.
void Observation::resize(const uint8_t* full, uint8_t* out) {
    const int c = channels();
    for (int y = 0; y < sourceRows; ++y) {
        const uint8_t* const row = full + static_cast<size_t>(y) * sourceColumns * c;
        uint32_t* const sums = &halfway[static_cast<size_t>(y) * columns * c];
        for (int x = 0; x < columns; ++x) {
            const uint32_t* const weights = &across.weight[across.offset[x]];
            for (int k = 0; k < c; ++k) {
                uint32_t sum = 0;
                const uint8_t* source = row + static_cast<size_t>(across.first[x]) * c + k;
                for (int i = 0; i < across.count[x]; ++i, source += c) sum += weights[i] * *source;
                sums[x * c + k] = sum;
            }
        }
    }
    const uint32_t divisor = down.total * across.total;
    const size_t line = static_cast<size_t>(columns) * c;
    for (int y = 0; y < rows; ++y) {
        const uint32_t* const weights = &down.weight[down.offset[y]];
        uint8_t* const target = out + static_cast<size_t>(y) * line;
        for (size_t j = 0; j < line; ++j) {
            uint32_t sum = 0;
            const uint32_t* source = &halfway[static_cast<size_t>(down.first[y]) * line + j];
            for (int i = 0; i < down.count[y]; ++i, source += line) sum += weights[i] * *source;
            target[j] = static_cast<uint8_t>((sum + divisor / 2) / divisor);
        }
    }
}

} // namespace NES
