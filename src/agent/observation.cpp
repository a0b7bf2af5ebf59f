#include "agent/observation.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/byte_lookup.h"
#include "ppu/palette.h"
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
const ByteTable colourLuminance = [] {
    ByteTable table{};
    for (size_t c = 0; c < table.size(); ++c)
        table[c] = luminance(colorTable[3 * c], colorTable[3 * c + 1], colorTable[3 * c + 2]);
    return table;
}();
} // namespace

Observation::Observation(ObservationKind kind, int height, int width, bool maxPool, bool wide)
    : kindOf(kind), rows(height), columns(width), pooling(maxPool && kind != ObservationKind::none) {
    if (height < 1 || height > sourceRows || width < 1 || width > sourceColumns)
        throw std::invalid_argument("an observation is 1-" + std::to_string(sourceRows) + " rows by 1-" +
                                    std::to_string(sourceColumns) + " columns, not " +
                                    std::to_string(height) + " by " + std::to_string(width));
    if (kind == ObservationKind::none) return;
    down = AreaAxis(sourceRows, height);
    across = AreaAxis(sourceColumns, width);
    const bool resized = height != sourceRows || width != sourceColumns;
    if (wide && kind == ObservationKind::grayscale && resized && WideShrink::available()) {
        shrink.emplace(down, across);
        if (!shrink->fits()) shrink.reset();
    }
    const size_t full = sourcePixels * static_cast<size_t>(channels());
    current.resize(full);
    if (pooling) previous.resize(full);
    const size_t sourceLine = static_cast<size_t>(sourceColumns) * channels();
    paddedRows = (static_cast<size_t>(height) + 7) & ~size_t{7};
    paddedLine = (static_cast<size_t>(width) * channels() + 7) & ~size_t{7};
    halfway.resize(paddedRows * sourceLine);
    sideways.resize(sourceLine * paddedRows);
    acrossSums.resize(paddedRows);
    finished.resize(paddedLine * paddedRows);
    upright.resize(finished.size());
}

size_t Observation::bytes() const {
    return kindOf == ObservationKind::none ? 0 : static_cast<size_t>(rows) * columns * channels();
}

namespace {
// A pixel of known colour takes its luminance from the table; the others (rows restored from a
// snapshot and not drawn since) work it out from their bytes.
uint8_t pixelLuminance(Observation::Picture picture, size_t i) {
    if (picture.colours != nullptr && picture.colours[i] < colourLuminance.size())
        return colourLuminance[picture.colours[i]];
    return luminance(picture.rgb[3 * i], picture.rgb[3 * i + 1], picture.rgb[3 * i + 2]);
}
} // namespace

// The colours looked up many at a time, all in one go; where one is unknown (see
// pixelLuminance), row by row, and a row with an unknown colour pixel by pixel.
void Observation::convert(Picture picture, uint8_t* into) const {
    if (kindOf == ObservationKind::rgb) {
        std::memcpy(into, picture.rgb, sourcePixels * 3);
        return;
    }
    if (picture.colours != nullptr && lookUpBytes(colourLuminance, picture.colours, into, sourcePixels))
        return;
    for (size_t first = 0; first < sourcePixels; first += sourceColumns) {
        if (picture.colours != nullptr &&
            lookUpBytes(colourLuminance, &picture.colours[first], &into[first], sourceColumns))
            continue;
        for (size_t i = first; i < first + sourceColumns; ++i) into[i] = pixelLuminance(picture, i);
    }
}

void Observation::remember(Picture picture) {
    if (pooling) convert(picture, previous.data());
}

void Observation::write(Picture picture, uint8_t* out) {
    if (kindOf == ObservationKind::none) return;
    if (shrink && picture.colours != nullptr &&
        shrink->write(colourLuminance, picture.colours, pooling ? previous.data() : nullptr, out))
        return;
    const bool resized = rows != sourceRows || columns != sourceColumns;
    // Without pooling or resizing the conversion goes straight to the caller's array.
    uint8_t* const full = pooling || resized ? current.data() : out;
    convert(picture, full);
    if (pooling) {
        const uint8_t* const before = previous.data();
        const size_t size = current.size();
        for (size_t i = 0; i < size; ++i) full[i] = std::max(full[i], before[i]);
    }
    if (resized)
        resize(full, out);
    else if (full != out)
        std::memcpy(out, full, bytes());
}

namespace {
// The passes' arithmetic, in loops the compiler spreads over the vector units: with AVX2, where
// the processor has it, 16 or 8 columns at a time (each loop is built both ways, and the one for
// this processor is chosen when the module loads).
template <class Sum, class Term>
inline void addWeightedTo(Sum* sums, const Term* terms, Sum weight, size_t count) {
    for (size_t i = 0; i < count; ++i) sums[i] = static_cast<Sum>(sums[i] + weight * terms[i]);
}
[[gnu::target_clones("avx2", "default")]] void addWeighted(uint16_t* sums, const uint8_t* terms,
                                                           uint16_t weight, size_t count) {
    addWeightedTo(sums, terms, weight, count);
}
[[gnu::target_clones("avx2", "default")]] void addWeighted(uint32_t* sums, const uint16_t* terms,
                                                           uint32_t weight, size_t count) {
    addWeightedTo(sums, terms, weight, count);
}

// Every output cell's weights add up to 240 x 256 (the source's size along each axis).
constexpr uint32_t allWeights = uint32_t{sourceRows} * sourceColumns;

[[gnu::target_clones("avx2", "default")]] void divideRounded(const uint32_t* sums, uint16_t* out,
                                                             size_t count) {
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint16_t>((sums[i] + allWeights / 2) / allWeights);
}

// Eight columns of 16-bit sums, one vector register (the compiler's generic vectors: on every
// processor, its own byte shuffles).
typedef uint16_t Lanes8 __attribute__((vector_size(16)));

// The lanes of a and b interleaved by units of 1, 2 or 4 lanes: the first units of each, or
// the last.
template <int Unit> Lanes8 firstUnits(Lanes8 a, Lanes8 b) {
    if constexpr (Unit == 1) return __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
    if constexpr (Unit == 2) return __builtin_shufflevector(a, b, 0, 1, 8, 9, 2, 3, 10, 11);
    if constexpr (Unit == 4) return __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11);
}
template <int Unit> Lanes8 lastUnits(Lanes8 a, Lanes8 b) {
    if constexpr (Unit == 1) return __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
    if constexpr (Unit == 2) return __builtin_shufflevector(a, b, 4, 5, 12, 13, 6, 7, 14, 15);
    if constexpr (Unit == 4) return __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
}

// One round of the transpose: rows first and second of `in` interleaved into two rows of `out`.
template <int Unit, int... First, int... Second>
void interleave(const Lanes8 (&in)[8], Lanes8 (&out)[8], std::integer_sequence<int, First...>,
                std::integer_sequence<int, Second...>) {
    int i = 0;
    ((out[i++] = firstUnits<Unit>(in[First], in[Second]), out[i++] = lastUnits<Unit>(in[First], in[Second])),
     ...);
}

// `to` gets `from`'s columns as its rows (height and width multiples of 8), a block of 8 x 8
// at a time: three rounds of interleaving, of single lanes, pairs and fours, turn a block's rows
// into its columns.
void transpose(const uint16_t* from, size_t height, size_t width, uint16_t* to) {
    for (size_t top = 0; top < height; top += 8)
        for (size_t left = 0; left < width; left += 8) {
            Lanes8 rows[8];
            Lanes8 step[8];
            for (size_t i = 0; i < 8; ++i)
                std::memcpy(&rows[i], &from[(top + i) * width + left], sizeof rows[i]);
            interleave<1>(rows, step, std::integer_sequence<int, 0, 2, 4, 6>{},
                          std::integer_sequence<int, 1, 3, 5, 7>{});
            interleave<2>(step, rows, std::integer_sequence<int, 0, 1, 4, 5>{},
                          std::integer_sequence<int, 2, 3, 6, 7>{});
            interleave<4>(rows, step, std::integer_sequence<int, 0, 1, 2, 3>{},
                          std::integer_sequence<int, 4, 5, 6, 7>{});
            for (size_t i = 0; i < 8; ++i)
                std::memcpy(&to[(left + i) * height + top], &step[i], sizeof step[i]);
        }
}
} // namespace

// Separable, down first: each output row is the weighted sum of a few whole source rows (sums
// of at most 255 x 240, which 16 bits hold). Then across: the sums turned on their side, each
// output column is the weighted sum of a few of their columns (below 2^24), all rows at once;
// one rounding at the end, and the result turned back. Rows and output columns are padded to
// multiples of 8 for the transpose (whatever the padding holds is never read out).
void Observation::resize(const uint8_t* full, uint8_t* out) {
    const auto c = static_cast<size_t>(channels());
    const size_t sourceLine = sourceColumns * c;
    const size_t outputLine = static_cast<size_t>(columns) * c;
    for (size_t y = 0; y < static_cast<size_t>(rows); ++y) {
        uint16_t* const sums = &halfway[y * sourceLine];
        const uint32_t* const weights = &down.weight[down.offset[y]];
        const uint8_t* source = full + static_cast<size_t>(down.first[y]) * sourceLine;
        std::fill_n(sums, sourceLine, uint16_t{0});
        for (int i = 0; i < down.count[y]; ++i, source += sourceLine)
            addWeighted(sums, source, static_cast<uint16_t>(weights[i]), sourceLine);
    }
    transpose(halfway.data(), paddedRows, sourceLine, sideways.data());
    uint32_t* const sums = acrossSums.data();
    for (size_t x = 0; x < static_cast<size_t>(columns); ++x) {
        const uint32_t* const weights = &across.weight[across.offset[x]];
        for (size_t k = 0; k < c; ++k) {
            const uint16_t* column = &sideways[(across.first[x] * c + k) * paddedRows];
            std::fill_n(sums, paddedRows, 0u);
            for (int i = 0; i < across.count[x]; ++i, column += c * paddedRows)
                addWeighted(sums, column, weights[i], paddedRows);
            divideRounded(sums, &finished[(x * c + k) * paddedRows], paddedRows);
        }
    }
    transpose(finished.data(), paddedLine, paddedRows, upright.data());
    for (size_t y = 0; y < static_cast<size_t>(rows); ++y)
        std::copy_n(&upright[y * paddedLine], outputLine, &out[y * outputLine]);
}

} // namespace NES
