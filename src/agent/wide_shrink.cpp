#include "agent/wide_shrink.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <utility>

#include "ppu/ppu.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMETRA_WIDE_SHRINK 1
#include <immintrin.h>
#endif

namespace NES {

namespace {
constexpr int chunkColumns = 16;   // one 32-bit sum each in a 512-bit register
constexpr int tapsPerColumn = 4;   // the bytes a 32-bit lane's dot product takes
constexpr int blockBytes = 64;     // a 512-bit register of luminances
constexpr int largestWeight = 127; // the dot product's weights are signed bytes
constexpr int rowBlocks = PPU::width / blockBytes;
} // namespace

WideShrink::WideShrink(const AreaAxis& down, const AreaAxis& across)
    : down(down), columns(static_cast<int>(across.first.size())) {
    // Every overlap across starts and ends at a multiple of the source's or the output's column
    // count, so their common divisor divides every weight.
    const auto scale = static_cast<uint32_t>(std::gcd(PPU::width, columns));
    for (uint32_t& weight : this->down.weight) weight *= scale;
    for (int from = 0; from < columns; from += chunkColumns) {
        Chunk chunk;
        chunk.block = across.first[static_cast<size_t>(from)] / blockBytes;
        for (int x = from; x < std::min(from + chunkColumns, columns); ++x) {
            const auto column = static_cast<size_t>(x);
            for (int j = 0; j < across.count[column]; ++j) {
                const int tap = across.first[column] + j - blockBytes * chunk.block;
                const uint32_t weight = across.weight[static_cast<size_t>(across.offset[column] + j)] / scale;
                if (j >= tapsPerColumn || tap >= 2 * blockBytes || weight > largestWeight) {
                    fitting = false;
                    return;
                }
                const auto lane = static_cast<size_t>(tapsPerColumn * (x - from) + j);
                chunk.taps[lane] = static_cast<uint8_t>(tap);
                chunk.weights[lane] = static_cast<int8_t>(weight);
            }
        }
        chunks.push_back(chunk);
    }
}

#ifdef LUMETRA_WIDE_SHRINK
namespace {
#define LUMETRA_WIDE_TARGET gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")

[[LUMETRA_WIDE_TARGET]] inline __m512i load64(const void* bytes) {
    return _mm512_loadu_si512(bytes);
}

// Every lane kept. GCC's unmasked forms of several intrinsics start from an undefined register,
// which it then reports as maybe used uninitialised (under the sanitizers); the zero-masked
// forms with every lane kept compute the same from a zeroed register.
constexpr __mmask64 allBytes = ~__mmask64{0};
constexpr __mmask16 allLanes = 0xFFFF;

// One source row's sums across, chunk by chunk: its 256 luminances in four registers (and one of
// zeros past the end, where a chunk's window may reach), a chunk's window gathered from two of
// them, four bytes per output column, by one permute, and weighted and added up in each
// column's 32-bit lane by one dot product, kept as a float (the sums, and every sum made of
// them below, are whole numbers below 2^24, which floats hold exactly). `seen` gathers the
// colours' bits, for the check that all were below 64.
template <int Chunks>
[[LUMETRA_WIDE_TARGET]] inline void sumAcross(const WideShrink::Chunk* chunks, __m512i table,
                                              const uint8_t* colours, const uint8_t* previous, __m512i& seen,
                                              __m512 (&sums)[Chunks]) {
    __m512i row[rowBlocks + 1];
    for (int b = 0; b < rowBlocks; ++b) {
        const __m512i indexes = load64(&colours[blockBytes * b]);
        seen = _mm512_or_si512(seen, indexes);
        row[b] = _mm512_maskz_permutexvar_epi8(allBytes, indexes, table); // by each index's low six bits
        if (previous != nullptr) row[b] = _mm512_max_epu8(row[b], load64(&previous[blockBytes * b]));
    }
    row[rowBlocks] = _mm512_setzero_si512();
#pragma GCC unroll 16
    for (int k = 0; k < Chunks; ++k) {
        const WideShrink::Chunk& chunk = chunks[k];
        const __m512i taps =
            _mm512_permutex2var_epi8(row[chunk.block], load64(chunk.taps.data()), row[chunk.block + 1]);
        sums[k] = _mm512_maskz_cvtepi32_ps(
            allLanes, _mm512_dpbusd_epi32(_mm512_setzero_si512(), taps, load64(chunk.weights.data())));
    }
}

// Down: each output row is the weighted sum of its source rows' sums across (one fused multiply
// and add per row), a row shared by two output rows summed once. The sums and totals of `Chunks`
// chunks stay in registers throughout. Every output cell's weights add up to 240 x 256 = 15 x
// 2^12, and a total (below 2^24 with the half added for rounding) shifted right by 12 is below
// 4096, where (n x 4370) >> 16 is n / 15 rounded down.
template <int Chunks>
[[LUMETRA_WIDE_TARGET]] bool shrink(const AreaAxis& down, int columns, const WideShrink::Chunk* chunks,
                                    const ByteTable& luminance, const uint8_t* colours,
                                    const uint8_t* previous, uint8_t* out) {
    const __m512i table = load64(luminance.data());
    const __m512 half = _mm512_set1_ps(PPU::height * PPU::width / 2);
    __m512i seen = _mm512_setzero_si512();
    // Zeroed once per picture only because the compiler cannot see that a row's sums are always
    // made before they are read.
    __m512 sums[Chunks];
#pragma GCC unroll 16
    for (int k = 0; k < Chunks; ++k) sums[k] = _mm512_setzero_ps();
    int summed = -1; // the source row whose sums `sums` holds
    for (size_t y = 0; y < down.first.size(); ++y, out += columns) {
        __m512 totals[Chunks];
#pragma GCC unroll 16
        for (int k = 0; k < Chunks; ++k) totals[k] = half;
        for (int i = 0; i < down.count[y]; ++i) {
            const int source = down.first[y] + i;
            if (source != summed) {
                const size_t start = static_cast<size_t>(source) * PPU::width;
                sumAcross<Chunks>(chunks, table, &colours[start],
                                  previous != nullptr ? &previous[start] : nullptr, seen, sums);
                summed = source;
            }
            const __m512 weight = _mm512_set1_ps(static_cast<float>(down.weight[down.offset[y] + i]));
#pragma GCC unroll 16
            for (int k = 0; k < Chunks; ++k) totals[k] = _mm512_fmadd_ps(weight, sums[k], totals[k]);
        }
#pragma GCC unroll 16
        for (int k = 0; k < Chunks; ++k) {
            const __m512i shifted =
                _mm512_maskz_srli_epi32(allLanes, _mm512_maskz_cvtps_epi32(allLanes, totals[k]), 12);
            const __m512i value =
                _mm512_maskz_srli_epi32(allLanes, _mm512_mullo_epi32(shifted, _mm512_set1_epi32(4370)), 16);
            const int left = std::min(chunkColumns, columns - chunkColumns * k);
            _mm_mask_storeu_epi8(&out[chunkColumns * k], static_cast<__mmask16>((1u << left) - 1),
                                 _mm512_maskz_cvtepi32_epi8(allLanes, value));
        }
    }
    return _mm512_test_epi8_mask(seen, _mm512_set1_epi8(static_cast<char>(0xC0))) == 0;
}

using Shrink = bool (*)(const AreaAxis&, int, const WideShrink::Chunk*, const ByteTable&, const uint8_t*,
                        const uint8_t*, uint8_t*);

// shrink for each count of chunks, 1 to 16 (256 columns).
template <int... Counts>
constexpr std::array<Shrink, sizeof...(Counts)> shrinks(std::integer_sequence<int, Counts...>) {
    return {&shrink<Counts + 1>...};
}
constexpr auto shrinkOf = shrinks(std::make_integer_sequence<int, PPU::width / chunkColumns>{});
#undef LUMETRA_WIDE_TARGET
} // namespace
#endif

bool WideShrink::available() {
#ifdef LUMETRA_WIDE_SHRINK
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                            __builtin_cpu_supports("avx512vnni");
    return has;
#else
    return false;
#endif
}

bool WideShrink::write(const ByteTable& luminance, const uint8_t* colours, const uint8_t* previous,
                       uint8_t* out) const {
#ifdef LUMETRA_WIDE_SHRINK
    if (fitting && available())
        return shrinkOf[chunks.size() - 1](down, columns, chunks.data(), luminance, colours, previous, out);
#endif
    (void)luminance, (void)colours, (void)previous, (void)out;
    return false;
}

} // namespace NES
