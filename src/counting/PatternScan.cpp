// Counting one pattern: a vector filter on the pattern's first and last byte, each candidate
// checked in full. One-byte patterns are a plain byte count.
#include "counting/CpuFeatures.h"
#include "counting/EngineInternal.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only on x86 targets; it selects the SSE2 and AVX2 scanners below, and elsewhere both
// choosers fall back to the scalar loops.
#define TALLYFOLD_X86 1
#endif

namespace tallyfold {
namespace {

using Scan = std::uint64_t (*)(const unsigned char*, std::size_t, const unsigned char*, std::size_t);

// Positions [from, n - m] checked one by one.
std::uint64_t scalarFrom(const unsigned char* t, std::size_t n, const unsigned char* p, std::size_t m,
                         std::size_t from)
{
    std::uint64_t count = 0;
    if (n < m)
        return 0;
    // Testing the first byte before memcmp keeps most positions to one compare; for n = 10, m = 3
    // the positions from through 7 are tried, and overlapping occurrences each count.
    for (std::size_t i = from; i + m <= n; ++i)
        if (t[i] == p[0] && std::memcmp(t + i, p, m) == 0)
            ++count;
    return count;
}

[[maybe_unused]] std::uint64_t scanScalar(const unsigned char* t, std::size_t n, const unsigned char* p,
                                          std::size_t m)
{
    // A one-byte pattern is counted by repeated memchr: each hit is counted and the search resumes
    // one byte past it, through the loop's ++at after the assignment.
    if (m == 1) {
        std::uint64_t count = 0;
        const unsigned char* end = t + n;
        for (const unsigned char* at = t; at < end; ++at) {
            at = static_cast<const unsigned char*>(std::memchr(at, p[0], std::size_t(end - at)));
            if (!at)
                break;
            ++count;
        }
        return count;
    }
    return scalarFrom(t, n, p, m, 0);
}

#ifdef TALLYFOLD_X86

// Sixteen start positions per step: a holds the candidate first bytes and b the bytes m - 1
// further on. A bit survives in mask only where both equal the pattern's first and last byte, and
// only those candidates get memcmp on the middle m - 2 bytes.
std::uint64_t scanSse2(const unsigned char* t, std::size_t n, const unsigned char* p, std::size_t m)
{
    std::uint64_t count = 0;
    std::size_t i = 0;
    const __m128i first = _mm_set1_epi8(char(p[0]));
    if (m == 1) {
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
            // Each matching byte sets one bit of the movemask, so its popcount is the number of
            // hits among these sixteen.
            count += unsigned(std::popcount(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(a, first)))));
        }
        for (; i < n; ++i)
            count += t[i] == p[0];
        return count;
    }
    const __m128i last = _mm_set1_epi8(char(p[m - 1]));
    // The bound keeps the load at t + i + m - 1 inside the text: for n = 40, m = 5 it runs i = 0
    // and 16 (16 + 4 + 16 = 36 <= 40, but 32 + 20 = 52 > 40), and scalarFrom takes the positions
    // from 32.
    for (; i + m - 1 + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + m - 1));
        unsigned mask =
            unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask) {
            const std::size_t at = i + unsigned(std::countr_zero(mask));
            // With m == 2 the first and last byte are the whole pattern, so the filter alone
            // decides.
            if (m <= 2 || std::memcmp(t + at + 1, p + 1, m - 2) == 0)
                ++count;
            // Clears the lowest set bit, so each candidate in the mask is visited once, in text
            // order.
            mask &= mask - 1;
        }
    }
    return count + scalarFrom(t, n, p, m, i);
}

__attribute__((target("avx2,popcnt"))) std::uint64_t scanAvx2(const unsigned char* t, std::size_t n,
                                                              const unsigned char* p, std::size_t m)
{
    std::uint64_t count = 0;
    std::size_t i = 0;
    const __m256i first = _mm256_set1_epi8(char(p[0]));
    if (m == 1) {
        // Byte-wise counters (cmpeq gives -1 per hit) summed before they can overflow.
        while (i + 32 <= n) {
            __m256i acc = _mm256_setzero_si256();
            // For n - i = 10,000: a batch of 255 rounds (8,160 bytes), then one of 57 rounds
            // (1,824 bytes), and the last 16 bytes go to the scalar loop.
            const std::size_t rounds = std::min<std::size_t>((n - i) / 32, 255);
            for (std::size_t r = 0; r < rounds; ++r, i += 32) {
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
                acc = _mm256_sub_epi8(acc, _mm256_cmpeq_epi8(a, first));
            }
            // Summing absolute differences against zero adds each group of eight byte counters
            // into one 64-bit lane, four lanes in all.
            const __m256i sums = _mm256_sad_epu8(acc, _mm256_setzero_si256());
            count +=
                std::uint64_t(_mm256_extract_epi64(sums, 0)) + std::uint64_t(_mm256_extract_epi64(sums, 1)) +
                std::uint64_t(_mm256_extract_epi64(sums, 2)) + std::uint64_t(_mm256_extract_epi64(sums, 3));
        }
        for (; i < n; ++i)
            count += t[i] == p[0];
        return count;
    }
    const __m256i last = _mm256_set1_epi8(char(p[m - 1]));
    for (; i + m - 1 + 32 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + m - 1));
        unsigned mask = unsigned(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        while (mask) {
            const std::size_t at = i + unsigned(std::countr_zero(mask));
            if (m <= 2 || std::memcmp(t + at + 1, p + 1, m - 2) == 0)
                ++count;
            mask &= mask - 1;
        }
    }
    return count + scalarFrom(t, n, p, m, i);
}

// Called once, through the static in countPattern; AVX2 when the CPU reports it, else SSE2.
Scan chooseScan()
{
    if (cpuHasAvx2())
        return scanAvx2;
    return scanSse2;
}

#else

Scan chooseScan()
{
    return scanScalar;
}

#endif

// With letter case folded, or occurrences checked one by one: the same filter on the first and last
// byte, each of them one of up to two bytes, and the candidate compared byte by byte as canonical
// bytes. Texts whose canonical classes hold more than two bytes go byte by byte.
struct Folded
{
    const unsigned char* p;
    std::size_t m;
    const std::uint8_t* canon;
    AcceptMatch accept;
    const void* context;
    // The raw bytes whose canonical byte equals p[0] and p[m - 1]; with only one, both slots hold
    // it, so the vector compares still test just that byte.
    unsigned char first[2], last[2];

    // Only the middle bytes are compared here, through canon, because the filter and scalarFrom
    // have already tested the first and last; accept, when set, has the last word on each
    // occurrence by its start position.
    bool matches(const unsigned char* t, std::size_t at) const
    {
        for (std::size_t k = 1; k + 1 < m; ++k)
            if (canon[t[at + k]] != p[k])
                return false;
        return !accept || accept(context, at);
    }
    // The byte-by-byte form of the same test, for the tail after a vector loop and for texts whose
    // first or last class has more than two bytes.
    std::uint64_t scalarFrom(const unsigned char* t, std::size_t n, std::size_t from) const
    {
        std::uint64_t count = 0;
        for (std::size_t i = from; i + m <= n; ++i)
            if (canon[t[i]] == p[0] && canon[t[i + m - 1]] == p[m - 1] && matches(t, i))
                ++count;
        return count;
    }
};

using FoldedScan = std::uint64_t (*)(const unsigned char*, std::size_t, const Folded&);

#ifdef TALLYFOLD_X86

std::uint64_t foldedSse2(const unsigned char* t, std::size_t n, const Folded& f)
{
    std::uint64_t count = 0;
    std::size_t i = 0;
    const __m128i f0 = _mm_set1_epi8(char(f.first[0])), f1 = _mm_set1_epi8(char(f.first[1]));
    const __m128i l0 = _mm_set1_epi8(char(f.last[0])), l1 = _mm_set1_epi8(char(f.last[1]));
    for (; i + f.m - 1 + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + f.m - 1));
        // A position is a head candidate when its byte equals either alternative for the pattern's
        // first byte; tail does the same for the last byte, m - 1 further on.
        const __m128i head = _mm_or_si128(_mm_cmpeq_epi8(a, f0), _mm_cmpeq_epi8(a, f1));
        const __m128i tail = _mm_or_si128(_mm_cmpeq_epi8(b, l0), _mm_cmpeq_epi8(b, l1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(head, tail)));
        while (mask) {
            // matches gives a bool, so a rejected candidate adds 0.
            count += f.matches(t, i + unsigned(std::countr_zero(mask)));
            mask &= mask - 1;
        }
    }
    return count + f.scalarFrom(t, n, i);
}

__attribute__((target("avx2"))) std::uint64_t foldedAvx2(const unsigned char* t, std::size_t n,
                                                         const Folded& f)
{
    std::uint64_t count = 0;
    std::size_t i = 0;
    const __m256i f0 = _mm256_set1_epi8(char(f.first[0])), f1 = _mm256_set1_epi8(char(f.first[1]));
    const __m256i l0 = _mm256_set1_epi8(char(f.last[0])), l1 = _mm256_set1_epi8(char(f.last[1]));
    for (; i + f.m - 1 + 32 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + f.m - 1));
        const __m256i head = _mm256_or_si256(_mm256_cmpeq_epi8(a, f0), _mm256_cmpeq_epi8(a, f1));
        const __m256i tail = _mm256_or_si256(_mm256_cmpeq_epi8(b, l0), _mm256_cmpeq_epi8(b, l1));
        unsigned mask = unsigned(_mm256_movemask_epi8(_mm256_and_si256(head, tail)));
        while (mask) {
            count += f.matches(t, i + unsigned(std::countr_zero(mask)));
            mask &= mask - 1;
        }
    }
    return count + f.scalarFrom(t, n, i);
}

// Chosen once, through the static in countPatternFolded, by the same CPU test as chooseScan.
FoldedScan chooseFoldedScan()
{
    return cpuHasAvx2() ? foldedAvx2 : foldedSse2;
}

#else

FoldedScan chooseFoldedScan()
{
    return [](const unsigned char* t, std::size_t n, const Folded& f) { return f.scalarFrom(t, n, 0); };
}

#endif

} // namespace

// The scanner is chosen on the first call. An empty pattern or a text shorter than the pattern
// counts 0; otherwise every start position is a candidate, so "aa" in "aaaa" counts 3.
std::uint64_t countPattern(std::string_view text, std::string_view pattern)
{
    static const Scan scan = chooseScan();
    if (pattern.empty() || text.size() < pattern.size())
        return 0;
    return scan(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size());
}

} // namespace tallyfold

namespace tallyfold {

std::uint64_t countPatternFolded(std::string_view text, std::string_view pattern, const std::uint8_t* canon,
                                 AcceptMatch accept, const void* context)
{
    static const FoldedScan scan = chooseFoldedScan();
    if (pattern.empty() || text.size() < pattern.size())
        return 0;
    // first and last start zeroed and are filled by the alternatives calls below.
    Folded f{reinterpret_cast<const unsigned char*>(pattern.data()),
             pattern.size(),
             canon,
             accept,
             context,
             {},
             {}};
    // The bytes that stand for the first and the last pattern byte: two at most, or byte by byte.
    bool few = true;
    // Walks all 256 bytes for those canon maps to want; a third such byte clears few, sending the
    // whole text through the byte-by-byte loop. If canon maps both 'A' and 'a' to 'a', want 'a'
    // gives out {'A', 'a'}.
    auto alternatives = [&](unsigned char want, unsigned char(&out)[2]) {
        int found = 0;
        for (unsigned b = 0; b < 256; ++b) {
            if (canon[b] != want)
                continue;
            if (found == 2)
                few = false;
            else
                out[found++] = std::uint8_t(b);
        }
        if (found == 1)
            out[1] = out[0];
    };
    alternatives(f.p[0], f.first);
    alternatives(f.p[f.m - 1], f.last);
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    // The vector scan's two compares per end can only stand for two bytes, so any wider class
    // makes the whole text go through scalarFrom.
    return few ? scan(t, text.size(), f) : f.scalarFrom(t, text.size(), 0);
}

} // namespace tallyfold
