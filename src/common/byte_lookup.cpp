#include "common/byte_lookup.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LUMETRA_VECTOR_LOOKUPS 1
#include <immintrin.h>
#endif

namespace NES {

namespace {
constexpr uint8_t beyondTable = 0xC0; // the bits of an index of 64 or more

bool plainLookUp(const ByteTable& table, const uint8_t* index, uint8_t* out, size_t count) {
    uint8_t seen = 0;
    for (size_t i = 0; i < count; ++i) {
        seen |= index[i];
        out[i] = table[index[i] & 63];
    }
    return (seen & beyondTable) == 0;
}

#ifdef LUMETRA_VECTOR_LOOKUPS
// The table as four rows of 16, each in both 16-byte halves of a register: a byte shuffle
// looks up within a row by an index's low four bits, and bits 4 and 5 choose among the rows.
struct TableRows {
    __m256i row[4];
};

[[gnu::target("avx2")]] inline TableRows tableRows(const ByteTable& table) {
    TableRows rows;
    for (int r = 0; r < 4; ++r)
        rows.row[r] =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&table[16 * r])));
    return rows;
}

// A blend takes the second operand where a byte's top bit is set: shifted left by 3 (or 2),
// each byte's bit 4 (or 5) lands there, whatever the 16-bit shift carries in below it.
[[gnu::target("avx2")]] inline __m256i lookUp32(const TableRows& rows, __m256i index) {
    const __m256i bit4 = _mm256_slli_epi16(index, 3);
    const __m256i low = _mm256_blendv_epi8(_mm256_shuffle_epi8(rows.row[0], index),
                                           _mm256_shuffle_epi8(rows.row[1], index), bit4);
    const __m256i high = _mm256_blendv_epi8(_mm256_shuffle_epi8(rows.row[2], index),
                                            _mm256_shuffle_epi8(rows.row[3], index), bit4);
    return _mm256_blendv_epi8(low, high, _mm256_slli_epi16(index, 2));
}

[[gnu::target("avx2")]] inline __m256i load32(const uint8_t* bytes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

[[gnu::target("avx2")]] inline bool below64(__m256i seen) {
    return _mm256_testz_si256(seen, _mm256_set1_epi8(static_cast<char>(beyondTable)));
}

// A shuffle reads an index with its top bit set as 0, not as index & 63: such an index is
// reported, so its byte does not matter.
[[gnu::target("avx2")]] bool vectorLookUp(const ByteTable& table, const uint8_t* index, uint8_t* out,
                                          size_t count) {
    const TableRows rows = tableRows(table);
    __m256i seen = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i indexes = load32(&index[i]);
        seen = _mm256_or_si256(seen, indexes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&out[i]), lookUp32(rows, indexes));
    }
    return below64(seen) && plainLookUp(table, &index[i], &out[i], count - i);
}

// A permute reads an index's low six bits, 64 at a time; the last few are loaded and stored
// under a mask.
[[gnu::target("avx512f,avx512bw,avx512vbmi")]] bool wideLookUp(const ByteTable& table, const uint8_t* index,
                                                               uint8_t* out, size_t count) {
    const __m512i whole = _mm512_loadu_si512(table.data());
    // The zero-masked permute with every lane kept: GCC 12's plain one starts from an undefined
    // register, which its warnings take for an uninitialised read.
    constexpr __mmask64 allBytes = ~__mmask64{0};
    __m512i seen = _mm512_setzero_si512();
    size_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const __m512i indexes = _mm512_loadu_si512(&index[i]);
        seen = _mm512_or_si512(seen, indexes);
        _mm512_storeu_si512(&out[i], _mm512_maskz_permutexvar_epi8(allBytes, indexes, whole));
    }
    if (i < count) {
        const __mmask64 lanes = (__mmask64{1} << (count - i)) - 1;
        const __m512i indexes = _mm512_maskz_loadu_epi8(lanes, &index[i]);
        seen = _mm512_or_si512(seen, indexes);
        _mm512_mask_storeu_epi8(&out[i], lanes, _mm512_maskz_permutexvar_epi8(allBytes, indexes, whole));
    }
    return _mm512_test_epi8_mask(seen, _mm512_set1_epi8(static_cast<char>(beyondTable))) == 0;
}
#endif
} // namespace

Lookups fastestLookups() {
#ifdef LUMETRA_VECTOR_LOOKUPS
    static const Lookups fastest = [] {
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vbmi"))
            return Lookups::wide;
        return __builtin_cpu_supports("avx2") ? Lookups::vector : Lookups::plain;
    }();
    return fastest;
#else
    return Lookups::plain;
#endif
}

bool lookUpBytes(const ByteTable& table, const uint8_t* index, uint8_t* out, size_t count, Lookups how) {
#ifdef LUMETRA_VECTOR_LOOKUPS
    // The ways are ordered: a processor with one has the ones before it.
    if (how > fastestLookups()) how = Lookups::plain;
    if (how == Lookups::wide) return wideLookUp(table, index, out, count);
    if (how == Lookups::vector) return vectorLookUp(table, index, out, count);
#endif
    (void)how;
    return plainLookUp(table, index, out, count);
}

} // namespace NES
