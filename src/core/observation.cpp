#include "core/observation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ppu/palette.h"
#include "ppu/pattern_lanes.h"
#include "ppu/ppu.h"

namespace NES {

namespace {
constexpr int sourceRows = PPU::height;
constexpr int sourceColumns = PPU::width;
constexpr size_t sourcePixels = static_cast<size_t>(sourceRows) * sourceColumns;

// The luminance rounded to the nearest integer, (299 R + 587 G + 114 B + 500) / 1000, without a
// division: for sums up to 256,000 the quotient is (sum / 8) x 33,555 / 2^22 rounded down,
// exactly (33,555 / 2^22 is a little over 1/125, too little to carry any sum / 8 up to 32,000
// past the next integer).
constexpr uint8_t luminance(uint8_t red, uint8_t green, uint8_t blue) {
    const int32_t weighted = 299 * red + 587 * green + 114 * blue + 500;
    return static_cast<uint8_t>(((weighted >> 3) * 33555) >> 22);
}

// The luminance of each palette colour.
const std::array<uint8_t, 64> colourLuminance = [] {
    std::array<uint8_t, 64> table{};
    for (size_t c = 0; c < table.size(); ++c)
        table[c] = luminance(colorTable[3 * c], colorTable[3 * c + 1], colorTable[3 * c + 2]);
    return table;
}();
} // namespace

Observation::Observation(ObservationKind kind, int height, int width, bool maxPool)
    : kindOf(kind), rows(height), columns(width), pooling(maxPool && kind != ObservationKind::none) {
    if (height < 1 || height > sourceRows || width < 1 || width > sourceColumns)
        throw std::invalid_argument("an observation is 1-" + std::to_string(sourceRows) + " rows by 1-" +
                                    std::to_string(sourceColumns) + " columns, not " +
                                    std::to_string(height) + " by " + std::to_string(width));
    if (kind == ObservationKind::none) return;
    down = areaAxis(sourceRows, height);
    const Axis columnAxis = areaAxis(sourceColumns, width);
    for (int x = 0; x < width; ++x) {
        const int first = columnAxis.first[x];
        const int last = first + columnAxis.count[x] - 1;
        const auto whole = static_cast<uint32_t>(width);
        across.push_back({first, last, whole - columnAxis.weight[columnAxis.offset[x]],
                          whole - columnAxis.weight[columnAxis.offset[x] + last - first]});
    }
    const size_t full = sourcePixels * static_cast<size_t>(channels());
    current.resize(full);
    if (pooling) previous.resize(full);
    if (pooling && kind == ObservationKind::grayscale) previousColours.resize(sourcePixels);
    halfway.resize(static_cast<size_t>(height) * sourceColumns * channels());
    runningTotals.resize(static_cast<size_t>(sourceColumns + 1) * channels());
}

size_t Observation::bytes() const {
    return kindOf == ObservationKind::none ? 0 : static_cast<size_t>(rows) * columns * channels();
}

Observation::Axis Observation::areaAxis(int source, int target) {
    Axis axis;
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

namespace {
static_assert(sourcePixels % 8 == 0 && PPU::unknownColour >= 64);
constexpr uint64_t beyondPalette = lanes(0xC0); // a byte of 64 or more: an unknown colour

// A pixel of known colour takes its luminance from the table; the others (rows restored from a
// snapshot and not drawn since) work it out from their bytes.
uint8_t pixelLuminance(Observation::Picture picture, size_t i) {
    if (picture.colours != nullptr && picture.colours[i] < colourLuminance.size())
        return colourLuminance[picture.colours[i]];
    return luminance(picture.rgb[3 * i], picture.rgb[3 * i + 1], picture.rgb[3 * i + 2]);
}
} // namespace

// Colours come eight at a time, so that one test of a word finds the rare unknown ones.
void Observation::convert(Picture picture, uint8_t* into) const {
    if (kindOf == ObservationKind::rgb) {
        std::memcpy(into, picture.rgb, sourcePixels * 3);
        return;
    }
    for (size_t i = 0; i < sourcePixels; i += 8) {
        if (picture.colours == nullptr || (loadLanes(&picture.colours[i]) & beyondPalette)) [[unlikely]] {
            for (size_t k = i; k < i + 8; ++k) into[k] = pixelLuminance(picture, k);
            continue;
        }
        for (size_t k = i; k < i + 8; ++k) into[k] = colourLuminance[picture.colours[k]];
    }
}

// A grayscale picture whose colours are all known is remembered by its colours: two pictures
// in a row are mostly the same colours, and eight pixels of the same colours in both are
// pooled by looking their luminances up once (see poolColours).
void Observation::remember(Picture picture) {
    if (!pooling) return;
    uint64_t seen = 0;
    if (kindOf == ObservationKind::grayscale && picture.colours != nullptr)
        for (size_t i = 0; i < sourcePixels; i += 8) seen |= loadLanes(&picture.colours[i]);
    rememberedColours =
        kindOf == ObservationKind::grayscale && picture.colours != nullptr && (seen & beyondPalette) == 0;
    if (rememberedColours)
        std::memcpy(previousColours.data(), picture.colours, sourcePixels);
    else
        convert(picture, previous.data());
}

// The pixel-wise maximum of the luminances of `picture` and of the colours remembered.
void Observation::poolColours(Picture picture, uint8_t* into) const {
    const uint8_t* const before = previousColours.data();
    for (size_t i = 0; i < sourcePixels; i += 8) {
        const uint64_t now = loadLanes(&picture.colours[i]);
        if (now & beyondPalette) [[unlikely]] {
            for (size_t k = i; k < i + 8; ++k)
                into[k] = std::max(pixelLuminance(picture, k), colourLuminance[before[k]]);
        } else if (now == loadLanes(&before[i])) {
            for (size_t k = i; k < i + 8; ++k) into[k] = colourLuminance[before[k]];
        } else {
            for (size_t k = i; k < i + 8; ++k)
                into[k] = std::max(colourLuminance[picture.colours[k]], colourLuminance[before[k]]);
        }
    }
}

void Observation::write(Picture picture, uint8_t* out) {
    if (kindOf == ObservationKind::none) return;
    const bool resized = rows != sourceRows || columns != sourceColumns;
    // Without pooling or resizing the conversion goes straight to the caller's array.
    uint8_t* const full = pooling || resized ? current.data() : out;
    if (pooling && rememberedColours && picture.colours != nullptr) {
        poolColours(picture, full);
    } else {
        convert(picture, full);
        if (pooling) {
            if (rememberedColours) convert({nullptr, previousColours.data()}, previous.data()); // all known
            const uint8_t* const before = previous.data();
            const size_t size = current.size();
            for (size_t i = 0; i < size; ++i) full[i] = std::max(full[i], before[i]);
        }
    }
    if (resized)
        resize(full, out);
    else if (full != out)
        std::memcpy(out, full, bytes());
}

// Separable, down first: each output row is the weighted sum of a few whole source rows
// (sums of at most 255 x 240, which 16 bits hold, so the compiler works on many columns at
// once), then the columns of those rows are averaged across (sums of at most 255 x 240 x 256,
// well inside 32 bits); one rounding at the end.
void Observation::resize(const uint8_t* full, uint8_t* out) {
    const int c = channels();
    const size_t sourceLine = static_cast<size_t>(sourceColumns) * c;
    for (int y = 0; y < rows; ++y) {
        uint16_t* const sums = &halfway[static_cast<size_t>(y) * sourceLine];
        const uint32_t* const weights = &down.weight[down.offset[y]];
        const uint8_t* source = full + static_cast<size_t>(down.first[y]) * sourceLine;
        std::fill_n(sums, sourceLine, uint16_t{0});
        for (int i = 0; i < down.count[y]; ++i, source += sourceLine) {
            const auto weight = static_cast<uint16_t>(weights[i]);
            for (size_t j = 0; j < sourceLine; ++j)
                sums[j] = static_cast<uint16_t>(sums[j] + weight * source[j]);
        }
    }
    const size_t outputLine = static_cast<size_t>(columns) * c;
    for (int y = 0; y < rows; ++y) {
        const uint16_t* const row = &halfway[static_cast<size_t>(y) * sourceLine];
        uint8_t* const target = out + static_cast<size_t>(y) * outputLine;
        if (c == 1)
            averageAcross<1>(row, target);
        else
            averageAcross<3>(row, target);
    }
}

// The horizontal pass over one row of vertical sums, from the row's running totals: a whole
// source cell weighs N (the output width), so an output cell takes N times the total of the
// cells it overlaps, less (N - weight) times its first and last cell, the parts of them that
// lie outside it (none where it overlaps a single cell: then N = S and its weight is S).
//
// Every output cell's weights add up to 240 x 256 (the source's size along each axis), and a
// sum with half of that added stays below 2^25. Its multiple of the reciprocal scaled by 2^48
// (over 2^48 / divisor by less than 1) stays below 2^58 and exceeds sum / divisor by less than
// 2^25 / 2^48, short of the 1 / divisor that could carry the quotient on: the quotient is
// exact, without a division.
template <int Channels> void Observation::averageAcross(const uint16_t* row, uint8_t* target) {
    uint32_t* const totals = runningTotals.data();
    for (int k = 0; k < Channels; ++k) totals[k] = 0;
    for (int i = 0; i < sourceColumns * Channels; ++i) totals[i + Channels] = totals[i] + row[i];
    constexpr uint64_t divisor = uint64_t{sourceRows} * sourceColumns;
    constexpr uint64_t reciprocal = (uint64_t{1} << 48) / divisor + 1;
    const auto whole = static_cast<uint32_t>(columns);
    for (int x = 0; x < columns; ++x) {
        const Span span = across[static_cast<size_t>(x)];
        const int first = span.first * Channels;
        const int last = span.last * Channels;
        for (int k = 0; k < Channels; ++k) {
            // The terms may wrap around 2^32 on the way; the sum itself fits, so it comes out exact.
            const uint32_t sum = whole * (totals[last + Channels + k] - totals[first + k]) -
                                 span.trimFirst * row[first + k] - span.trimLast * row[last + k];
            target[x * Channels + k] = static_cast<uint8_t>(((sum + divisor / 2) * reciprocal) >> 48);
        }
    }
}

} // namespace NES
