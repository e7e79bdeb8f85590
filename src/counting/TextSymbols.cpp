#include "counting/TextSymbols.h"

#include "counting/CpuFeatures.h"
#include "counting/Unicode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TALLYFOLD_X86 1
#endif

namespace tallyfold {

namespace {

constexpr std::uint64_t kHigh8 = 0x8080808080808080ull;

bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

unsigned unitAt(Decoding decoding, const unsigned char* p)
{
    return decoding == Decoding::Utf16LE ? unsigned(p[0]) | unsigned(p[1]) << 8
                                         : unsigned(p[0]) << 8 | unsigned(p[1]);
}

bool isHighSurrogate(unsigned u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool isLowSurrogate(unsigned u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The end of the run of ASCII that starts at i.
std::size_t asciiRun(const unsigned char* data, std::size_t i, std::size_t end)
{
#ifdef TALLYFOLD_X86
    for (; i + 16 <= end; i += 16) {
        const unsigned high =
            unsigned(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i))));
        if (high)
            return i + unsigned(std::countr_zero(high));
    }
#endif
    for (; i + 8 <= end; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, data + i, 8);
        if (const std::uint64_t high = w & kHigh8) // little-endian: the first such byte is the lowest
            return i + unsigned(std::countr_zero(high)) / 8;
    }
    while (i < end && data[i] < 0x80)
        ++i;
    return i;
}

// The symbols of one character outside ASCII (or that folds to ASCII): folded if asked, and
// between tags if asked. Returns how many were written.
template <bool Fold, bool Tags> std::size_t writeChar(char32_t c, char* o)
{
    if constexpr (Fold)
        c = text::foldCase(c);
    if (c < 0x80) { // K (Kelvin) and long s fold to ASCII letters
        o[0] = char(c);
        return 1;
    }
    if constexpr (Tags) {
        const char tag = char(text::isWordChar(c) ? kWordTag : kNonWordTag);
        o[0] = tag;
        const std::size_t n = std::size_t(text::encodeUtf8(c, o + 1));
        o[n + 1] = tag;
        return n + 2;
    } else {
        return std::size_t(text::encodeUtf8(c, o));
    }
}

// The folded UTF-8 bytes of each two-byte character (U+0080..U+07FF), in memory order, when its
// folded form has two bytes too; 0 otherwise.
struct Fold2
{
    std::array<std::uint16_t, 0x780> bytes{};
    Fold2()
    {
        for (char32_t c = 0x80; c < 0x800; ++c) {
            const char32_t f = text::foldCase(c);
            char out[4];
            if (text::encodeUtf8(f, out) == 2)
                std::memcpy(&bytes[c - 0x80], out, 2);
        }
    }
};
const Fold2 kFold2;

// Each Windows-1252 byte's symbols, looked up: up to five bytes and their count.
struct Cp1252Symbols
{
    std::array<std::array<char, 8>, 256> bytes{};
    std::array<std::uint8_t, 256> length{};
    template <bool Fold, bool Tags> static const Cp1252Symbols& get()
    {
        static const Cp1252Symbols table = [] {
            Cp1252Symbols t;
            for (unsigned b = 0; b < 256; ++b) {
                if (b < 0x80) {
                    t.bytes[b][0] = char(b);
                    t.length[b] = 1;
                } else {
                    t.length[b] = std::uint8_t(
                        writeChar<Fold, Tags>(text::fromCp1252(std::uint8_t(b)), t.bytes[b].data()));
                }
            }
            return t;
        }();
        return table;
    }
};

#ifdef TALLYFOLD_X86

// Whether bytes are valid UTF-8, 32 at a time: the look-up validation of Keiser and Lemire. Each
// byte's high nibble, the previous byte's two nibbles and the bytes two and three back tell every
// error: too short or too long sequences, overlong forms, surrogates and values past U+10FFFF.
struct Utf8Check
{
    static constexpr std::uint8_t tooShort = 1 << 0, tooLong = 1 << 1, overlong3 = 1 << 2, tooLarge = 1 << 3,
                                  surrogate = 1 << 4, overlong2 = 1 << 5, tooLarge1000 = 1 << 6,
                                  overlong4 = 1 << 6, twoConts = 1 << 7,
                                  carry = tooShort | tooLong | twoConts,
                                  large = carry | tooLarge | tooLarge1000,
                                  cont = tooLong | overlong2 | twoConts;
    static constexpr std::uint8_t byte1High[16] = {tooLong,
                                                   tooLong,
                                                   tooLong,
                                                   tooLong,
                                                   tooLong,
                                                   tooLong,
                                                   tooLong,
                                                   tooLong, // ASCII
                                                   twoConts,
                                                   twoConts,
                                                   twoConts,
                                                   twoConts, // continuation
                                                   tooShort | overlong2,
                                                   tooShort,                         // two-byte lead
                                                   tooShort | overlong3 | surrogate, // three-byte lead
                                                   tooShort | tooLarge | tooLarge1000 |
                                                       overlong4}; // four-byte lead
    static constexpr std::uint8_t byte1Low[16] = {carry | overlong3 | overlong2 | overlong4,
                                                  carry | overlong2,
                                                  carry,
                                                  carry,
                                                  carry | tooLarge,
                                                  large,
                                                  large,
                                                  large,
                                                  large,
                                                  large,
                                                  large,
                                                  large,
                                                  large,
                                                  large | surrogate,
                                                  large,
                                                  large};
    static constexpr std::uint8_t byte2High[16] = {tooShort,
                                                   tooShort,
                                                   tooShort,
                                                   tooShort,
                                                   tooShort,
                                                   tooShort,
                                                   tooShort,
                                                   tooShort, // ASCII
                                                   cont | overlong3 | tooLarge1000 | overlong4,
                                                   cont | overlong3 | tooLarge, // 0x80, 0x90
                                                   cont | surrogate | tooLarge,
                                                   cont | surrogate | tooLarge, // 0xA0, 0xB0
                                                   tooShort,
                                                   tooShort,
                                                   tooShort,
                                                   tooShort}; // leads
};

__attribute__((target("avx2"))) inline __m256i table(const std::uint8_t (&t)[16])
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// The running state of the check: errors found, the chunk before, a sequence it left open.
struct Utf8Run
{
    __m256i error, previous, incomplete;
};

__attribute__((target("avx2"))) inline void checkChunk(Utf8Run& run, __m256i input)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    // A lead byte in the last three places with its sequence unfinished.
    const __m256i incompleteMax =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, char(0xF0 - 1), char(0xE0 - 1), char(0xC0 - 1));
    const __m256i before = _mm256_permute2x128_si256(run.previous, input, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(input, before, 15);
    const __m256i prev2 = _mm256_alignr_epi8(input, before, 14);
    const __m256i prev3 = _mm256_alignr_epi8(input, before, 13);
    const __m256i special = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(table(Utf8Check::byte1High),
                                             _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                         _mm256_shuffle_epi8(table(Utf8Check::byte1Low), _mm256_and_si256(prev1, nibble))),
        _mm256_shuffle_epi8(table(Utf8Check::byte2High),
                            _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble)));
    const __m256i third = _mm256_subs_epu8(prev2, _mm256_set1_epi8(char(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(prev3, _mm256_set1_epi8(char(0xF0 - 0x80)));
    const __m256i must23 = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(char(0x80)));
    run.error = _mm256_or_si256(run.error, _mm256_xor_si256(must23, special));
    run.incomplete = _mm256_subs_epu8(input, incompleteMax);
    run.previous = input;
}

__attribute__((target("avx2"))) bool validUtf8Avx2(const unsigned char* p, std::size_t n)
{
    Utf8Run run{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
    std::size_t i = 0;
    // 128 bytes at a time: all ASCII passes at once (a sequence left open before is then an
    // error); otherwise each chunk is checked, whatever it holds, which keeps the branch steady.
    for (; i + 128 <= n; i += 128) {
        const auto* q = reinterpret_cast<const __m256i*>(p + i);
        const __m256i a = _mm256_loadu_si256(q), b = _mm256_loadu_si256(q + 1), c = _mm256_loadu_si256(q + 2),
                      d = _mm256_loadu_si256(q + 3);
        if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d))) == 0) {
            run.error = _mm256_or_si256(run.error, run.incomplete);
            run.incomplete = _mm256_setzero_si256();
            run.previous = d;
            continue;
        }
        checkChunk(run, a);
        checkChunk(run, b);
        checkChunk(run, c);
        checkChunk(run, d);
    }
    for (; i + 32 <= n; i += 32)
        checkChunk(run, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
    if (i < n) { // the tail, padded with spaces
        unsigned char last[32];
        std::memset(last, ' ', sizeof last);
        std::memcpy(last, p + i, n - i);
        checkChunk(run, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(last)));
    }
    const __m256i error = _mm256_or_si256(run.error, run.incomplete);
    return _mm256_testz_si256(error, error) != 0;
}

// The same check 64 bytes at a time.
struct Utf8Run512
{
    __m512i error, previous, incomplete;
};

// A table of 16 bytes in each lane.
template <const std::uint8_t (&T)[16]> struct Table512
{
    alignas(64) static constexpr auto bytes = [] {
        std::array<std::uint8_t, 64> b{};
        for (std::size_t i = 0; i < 64; ++i)
            b[i] = T[i % 16];
        return b;
    }();
};

template <const std::uint8_t (&T)[16]> __attribute__((target("avx512f,avx512bw"))) inline __m512i table512()
{
    return _mm512_load_si512(Table512<T>::bytes.data());
}

__attribute__((target("avx512f,avx512bw"))) inline void checkChunk512(Utf8Run512& run, __m512i input)
{
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    // The 16-byte lanes one lane back: the previous chunk's last lane, then this one's first three.
    const __m512i before =
        _mm512_permutex2var_epi64(run.previous, _mm512_setr_epi64(6, 7, 8, 9, 10, 11, 12, 13), input);
    const __m512i prev1 = _mm512_alignr_epi8(input, before, 15);
    const __m512i prev2 = _mm512_alignr_epi8(input, before, 14);
    const __m512i prev3 = _mm512_alignr_epi8(input, before, 13);
    const __m512i special = _mm512_and_si512(
        _mm512_and_si512(
            _mm512_shuffle_epi8(table512<Utf8Check::byte1High>(),
                                _mm512_and_si512(_mm512_srli_epi16(prev1, 4), nibble)),
            _mm512_shuffle_epi8(table512<Utf8Check::byte1Low>(), _mm512_and_si512(prev1, nibble))),
        _mm512_shuffle_epi8(table512<Utf8Check::byte2High>(),
                            _mm512_and_si512(_mm512_srli_epi16(input, 4), nibble)));
    const __m512i third = _mm512_subs_epu8(prev2, _mm512_set1_epi8(char(0xE0 - 0x80)));
    const __m512i fourth = _mm512_subs_epu8(prev3, _mm512_set1_epi8(char(0xF0 - 0x80)));
    const __m512i must23 = _mm512_and_si512(_mm512_or_si512(third, fourth), _mm512_set1_epi8(char(0x80)));
    run.error = _mm512_or_si512(run.error, _mm512_xor_si512(must23, special));
    // A lead byte in the last three places with its sequence unfinished.
    const __m512i incompleteMax =
        _mm512_mask_blend_epi8(__mmask64(0x7) << 61, _mm512_set1_epi8(-1),
                               _mm512_set_epi64(std::int64_t(0xBFDFEF0000000000ull), 0, 0, 0, 0, 0, 0, 0));
    run.incomplete = _mm512_subs_epu8(input, incompleteMax);
    run.previous = input;
}

// A chunk whose bytes outside ASCII are all two-byte characters, the common ones of Latin text,
// is told valid by three masks when the chunk before left no sequence open but for such a
// character's first byte at its end (leadAtEnd); any other goes through the whole check.
__attribute__((target("avx512f,avx512bw"))) inline void
checkChunk512Latin(Utf8Run512& run, __m512i input, std::uint64_t& leadAtEnd, bool& whole)
{
    const std::uint64_t high = _mm512_movepi8_mask(input);
    const std::uint64_t cont = _mm512_cmplt_epi8_mask(input, _mm512_set1_epi8(char(0xC0)));
    const std::uint64_t lead = _mm512_cmple_epu8_mask(_mm512_sub_epi8(input, _mm512_set1_epi8(char(0xC2))),
                                                      _mm512_set1_epi8(0xDF - 0xC2));
    if (!whole && (lead | cont) == high && ((lead << 1) | leadAtEnd) == cont) {
        leadAtEnd = lead >> 63;
        run.incomplete = leadAtEnd ? _mm512_set1_epi8(1) : _mm512_setzero_si512();
        run.previous = input;
        return;
    }
    checkChunk512(run, input);
    leadAtEnd = 0;
    whole = _mm512_test_epi8_mask(run.incomplete, run.incomplete) != 0;
}

__attribute__((target("avx512f,avx512bw"))) bool validUtf8Avx512(const unsigned char* p, std::size_t n)
{
    Utf8Run512 run{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    std::uint64_t leadAtEnd = 0;
    bool whole = false; // the chunk before left a sequence open that the masks cannot follow
    std::size_t i = 0;
    // 128 bytes at a time: all ASCII passes at once (a sequence left open before is then an error).
    for (; i + 128 <= n; i += 128) {
        const __m512i a = _mm512_loadu_si512(p + i), b = _mm512_loadu_si512(p + i + 64);
        if (_mm512_movepi8_mask(_mm512_or_si512(a, b)) == 0) {
            run.error = _mm512_or_si512(run.error, run.incomplete);
            run.incomplete = _mm512_setzero_si512();
            run.previous = b;
            leadAtEnd = 0;
            whole = false;
            continue;
        }
        checkChunk512Latin(run, a, leadAtEnd, whole);
        checkChunk512Latin(run, b, leadAtEnd, whole);
    }
    for (; i < n; i += 64) { // the rest, padded with spaces
        const __mmask64 k = n - i >= 64 ? ~__mmask64(0) : (__mmask64(1) << (n - i)) - 1;
        checkChunk512Latin(run, _mm512_mask_loadu_epi8(_mm512_set1_epi8(' '), k, p + i), leadAtEnd, whole);
    }
    const __m512i error = _mm512_or_si512(run.error, run.incomplete);
    return _mm512_test_epi8_mask(error, error) == 0;
}

__attribute__((target("avx2,popcnt"))) std::uint64_t continuationsAvx2(const unsigned char* p, std::size_t n)
{
    std::uint64_t count = 0;
    std::size_t i = 0;
    const __m256i limit = _mm256_set1_epi8(char(0xC0)); // as signed: continuation bytes lie below
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        count += unsigned(std::popcount(unsigned(_mm256_movemask_epi8(_mm256_cmpgt_epi8(limit, v)))));
    }
    for (; i < n; ++i)
        count += (p[i] & 0xC0) == 0x80;
    return count;
}

// UTF-16 as UTF-8 symbols, sixteen units at a time while they all lie below U+0800 (no
// surrogates among them): each unit gives one byte (ASCII) or a two-byte character, with room for
// its tags, put in place by one shuffle per eight (or four) units.
struct Utf16Shuffles
{
    // Per mask of the units outside ASCII among eight: byte 2j of every unit j, and 2j + 1 too for
    // those outside ASCII (their two-byte form stands in the unit).
    std::array<std::array<std::uint8_t, 16>, 256> two{};
    // Per mask of those outside ASCII among four units, each spread over four bytes: the first
    // byte of each ASCII unit's, all four of each other's.
    std::array<std::array<std::uint8_t, 16>, 16> spread{};
    constexpr Utf16Shuffles()
    {
        for (unsigned m = 0; m < 16; ++m) {
            spread[m].fill(0x80);
            unsigned p = 0;
            for (unsigned j = 0; j < 4; ++j)
                for (unsigned b = 0; b < (m >> j & 1 ? 4u : 1u); ++b)
                    spread[m][p++] = std::uint8_t(4 * j + b);
        }
        for (unsigned m = 0; m < 256; ++m) {
            two[m].fill(0x80);
            unsigned p = 0;
            for (unsigned j = 0; j < 8; ++j) {
                two[m][p++] = std::uint8_t(2 * j);
                if (m >> j & 1)
                    two[m][p++] = std::uint8_t(2 * j + 1);
            }
        }
    }
};
constexpr Utf16Shuffles kUtf16Shuffles;

// The symbols of each unit from U+0080 to U+07FF, folded and between tags as asked, when they are
// as long as the room the vector path leaves (two bytes, or four with tags); 0 when they are not
// (a fold to ASCII or past U+07FF): such a unit is written one at a time.
template <bool Fold, bool Tags> struct WideSymbols
{
    using Symbols = std::conditional_t<Tags, std::uint32_t, std::uint16_t>;
    std::array<Symbols, 0x800> of{};
    WideSymbols()
    {
        for (char32_t c = 0x80; c < 0x800; ++c) {
            char out[8];
            if (writeChar<Fold, Tags>(c, out) == sizeof(Symbols))
                std::memcpy(&of[c], out, sizeof(Symbols));
        }
    }
    static const WideSymbols& get()
    {
        static const WideSymbols table;
        return table;
    }
};

__attribute__((target("avx2"))) inline __m256i load32(const unsigned char* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline void store16(char* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Two shuffles of sixteen bytes as one, for the two halves.
__attribute__((target("avx2"))) inline __m256i shufflePair(const std::array<std::uint8_t, 16>& low,
                                                           const std::array<std::uint8_t, 16>& high)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low.data()))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high.data())), 1);
}

// Whether each character below U+0800 is a word character: bit c % 8 of byte c / 8, so that the
// sixteen bytes of 128 characters are one shuffle's table.
struct WordBitmap
{
    std::array<std::uint8_t, 256> bits{};
    std::array<std::uint8_t, 256>
        folds{}; // ... and whether it folds to another (ASCII: left to byte classes)
    WordBitmap()
    {
        for (char32_t c = 0; c < 0x800; ++c) {
            if (text::isWordChar(c))
                bits[c / 8] |= std::uint8_t(1u << (c % 8));
            if (c >= 0x80 && text::foldCase(c) != c)
                folds[c / 8] |= std::uint8_t(1u << (c % 8));
        }
    }
};
const WordBitmap kWordBitmap;

// Writes the symbols of the sixteen units at p (v, in the machine's order) to o + k and adds their
// length to k; false (k unchanged) when a unit is from U+0800 or its symbols do not fit its room.
template <bool Fold, bool Tags, bool Little>
__attribute__((target("avx2,popcnt"), always_inline)) inline bool
utf16Chunk(const unsigned char* p, __m256i v, char* o, std::size_t& k)
{
    if (!_mm256_testz_si256(v, _mm256_set1_epi16(short(0xF800))))
        return false;
    const __m256i isWide = _mm256_cmpgt_epi16(v, _mm256_set1_epi16(0x7F));
    const unsigned packed = unsigned(_mm256_movemask_epi8(_mm256_packs_epi16(isWide, isWide)));
    const unsigned m0 = packed & 0xFF, m1 = packed >> 16 & 0xFF, mask = m0 | m1 << 8;
    const auto unit = [p](unsigned j) {
        return Little ? unsigned(p[2 * j]) | unsigned(p[2 * j + 1]) << 8
                      : unsigned(p[2 * j]) << 8 | p[2 * j + 1];
    };
    // The two-byte form of each unit outside ASCII, 110xxxxx 10xxxxxx.
    const __m256i lead = _mm256_or_si256(_mm256_srli_epi16(v, 6), _mm256_set1_epi16(0xC0));
    const __m256i cont =
        _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi16(0x3F)), _mm256_set1_epi16(0x80));
    if constexpr (!Tags) {
        const __m256i w =
            Fold ? v : _mm256_blendv_epi8(v, _mm256_or_si256(lead, _mm256_slli_epi16(cont, 8)), isWide);
        const __m256i out =
            _mm256_shuffle_epi8(w, shufflePair(kUtf16Shuffles.two[m0], kUtf16Shuffles.two[m1]));
        store16(o + k, _mm256_castsi256_si128(out));
        store16(o + k + 8 + std::size_t(std::popcount(m0)), _mm256_extracti128_si256(out, 1));
    } else {
        // Each unit as four bytes, an ASCII unit's first byte itself, another's tag, its two
        // bytes, tag; four units per shuffle. The tag is right when the units outside ASCII lie in
        // one run of 128 characters (a script's letters mostly do): one shuffle tells each one's
        // word bit. Otherwise, and when folding, the symbols are looked up below.
        const unsigned block = mask ? unit(unsigned(std::countr_zero(mask))) >> 7 : 0;
        const bool oneBlock =
            !Fold &&
            unsigned(_mm256_movemask_epi8(_mm256_andnot_si256(
                _mm256_cmpeq_epi16(_mm256_srli_epi16(v, 7), _mm256_set1_epi16(short(block))), isWide))) == 0;
        const __m256i high = _mm256_set1_epi16(short(0x8000)); // a shuffle's zero for the high byte
        const __m256i byte = _mm256_shuffle_epi8(
            _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(kWordBitmap.bits.data() + 16 * block))),
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 3), _mm256_set1_epi16(15)), high));
        const __m256i bit =
            _mm256_shuffle_epi8(_mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, char(128), 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                                 2, 4, 8, 16, 32, 64, char(128), 0, 0, 0, 0, 0, 0, 0, 0),
                                _mm256_or_si256(_mm256_and_si256(v, _mm256_set1_epi16(7)), high));
        const __m256i nonWord = _mm256_cmpeq_epi16(_mm256_and_si256(byte, bit), _mm256_setzero_si256());
        // Both bytes kWordTag, or kNonWordTag for a non-word character.
        const __m256i tags = _mm256_add_epi16(_mm256_set1_epi16(short(kWordTag << 8 | kWordTag)),
                                              _mm256_and_si256(nonWord, _mm256_set1_epi16(-257)));
        const __m256i front = _mm256_blendv_epi8(
            v, _mm256_or_si256(_mm256_and_si256(tags, _mm256_set1_epi16(0xFF)), _mm256_slli_epi16(lead, 8)),
            isWide);
        const __m256i back = _mm256_or_si256(cont, _mm256_and_si256(tags, _mm256_set1_epi16(short(0xFF00))));
        const __m256i first =
            _mm256_shuffle_epi8(_mm256_unpacklo_epi16(front, back), // units 0-3, 8-11
                                shufflePair(kUtf16Shuffles.spread[m0 & 15], kUtf16Shuffles.spread[m1 & 15]));
        const __m256i second =
            _mm256_shuffle_epi8(_mm256_unpackhi_epi16(front, back), // units 4-7, 12-15
                                shufflePair(kUtf16Shuffles.spread[m0 >> 4], kUtf16Shuffles.spread[m1 >> 4]));
        std::size_t at = k;
        store16(o + at, _mm256_castsi256_si128(first));
        at += 4 + 3 * std::size_t(std::popcount(m0 & 15));
        store16(o + at, _mm256_castsi256_si128(second));
        at += 4 + 3 * std::size_t(std::popcount(m0 >> 4));
        store16(o + at, _mm256_extracti128_si256(first, 1));
        at += 4 + 3 * std::size_t(std::popcount(m1 & 15));
        store16(o + at, _mm256_extracti128_si256(second, 1));
        if (oneBlock) {
            k += 16 + 3 * std::size_t(std::popcount(mask));
            return true;
        }
    }
    constexpr std::size_t room = Tags ? 4 : 2;
    if constexpr (Fold || Tags) {
        // Each unit outside ASCII into its room: unit j's lies after j units and the room of those
        // before it outside ASCII.
        using Table = WideSymbols<Fold, Tags>;
        static const Table& table = Table::get();
        for (unsigned m = mask; m != 0; m &= m - 1) {
            const unsigned j = unsigned(std::countr_zero(m));
            const typename Table::Symbols symbols = table.of[unit(j)];
            if (symbols == 0)
                return false; // written again one unit at a time
            std::memcpy(o + k + j + (room - 1) * std::size_t(std::popcount(mask & ((1u << j) - 1))), &symbols,
                        room);
        }
    }
    k += 16 + (room - 1) * std::size_t(std::popcount(mask));
    return true;
}

// Writes the symbols of data[i, end) to o + k in whole chunks of sixteen units; returns where it
// stopped: before the first chunk the vector path cannot write, or at the last whole chunk's end.
template <bool Fold, bool Tags, bool Little>
__attribute__((target("avx2,popcnt"))) std::size_t utf16Avx2(const unsigned char* data, std::size_t i,
                                                             std::size_t end, char* o, std::size_t& kOut,
                                                             std::uint64_t& chars)
{
    std::size_t k = kOut; // in a register: the stores through o could otherwise change it
    const std::size_t from = i;
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5,
                                          4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    const __m256i wideBits = _mm256_set1_epi16(Little ? short(0xFF80) : short(0x80FF));
    for (; i + 64 <= end; i += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(data + i + 2048), _MM_HINT_T0);
        __m256i a = load32(data + i), b = load32(data + i + 32);
        if (_mm256_testz_si256(_mm256_or_si256(a, b), wideBits)) { // ASCII: packed to the low bytes
            if (!Little) {
                a = _mm256_srli_epi16(a, 8);
                b = _mm256_srli_epi16(b, 8);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + k),
                                _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
            k += 32;
            continue;
        }
        if (!Little) {
            a = _mm256_shuffle_epi8(a, swap);
            b = _mm256_shuffle_epi8(b, swap);
        }
        if (!utf16Chunk<Fold, Tags, Little>(data + i, a, o, k))
            break;
        if (!utf16Chunk<Fold, Tags, Little>(data + i + 32, b, o, k)) {
            i += 32;
            break;
        }
    }
    if (i + 64 > end && i + 32 <= end) {
        __m256i v = load32(data + i);
        if (!Little)
            v = _mm256_shuffle_epi8(v, swap);
        if (utf16Chunk<Fold, Tags, Little>(data + i, v, o, k))
            i += 32;
    }
    kOut = k;
    chars += (i - from) / 2;
    return i;
}

#endif

struct Tally
{
    std::uint64_t chars = 0;
    bool invalid = false;
};

// Writes the symbols of the characters that begin in data[i, end) to o + k; limit is where the
// bytes a character may need end. Returns where decoding stopped (a character boundary).
template <bool Fold, bool Tags>
std::size_t utf8Range(const unsigned char* data, std::size_t i, std::size_t end, std::size_t limit, char* o,
                      std::size_t& k, Tally& tally)
{
    if constexpr (Fold && !Tags) {
        // Folding mostly keeps a character's length: the bytes are copied at once and the
        // characters outside ASCII folded in place, until one folds to another length.
        std::memcpy(o + k, data + i, end - i);
        const std::size_t shift = k - i; // wraps: o + j + shift is where byte j went
        while (i < end) {
            const std::size_t j = asciiRun(data, i, end);
            tally.chars += j - i;
            i = j;
            if (i >= end)
                break;
            char32_t c = 0;
            int len = 0;
            const unsigned char b = data[i];
            if (b >= 0xC2 && b < 0xE0 && i + 1 < limit && isContinuation(data[i + 1])) {
                c = char32_t(b & 0x1F) << 6 | (data[i + 1] & 0x3F);
                len = 2;
            } else {
                len = text::decodeUtf8(data + i, limit - i, c);
            }
            if (len <= 0) {
                o[i + shift] = char(kInvalidSymbol);
                tally.invalid = true;
                ++tally.chars;
                ++i;
                continue;
            }
            if (len == 2) {
                // Two bytes that fold to two bytes (or to none: 0) are looked up at once.
                const std::uint16_t folded = kFold2.bytes[c - 0x80];
                if (folded != 0) {
                    std::memcpy(o + i + shift, &folded, 2);
                    ++tally.chars;
                    i += 2;
                    continue;
                }
            }
            const char32_t f = text::foldCase(c);
            if (f != c) {
                char folded[4];
                if (text::encodeUtf8(f, folded) != len) {
                    k = i + shift; // from here on, written one character at a time
                    break;
                }
                std::memcpy(o + i + shift, folded, std::size_t(len));
            }
            ++tally.chars;
            i += std::size_t(len);
        }
        if (i >= end) {
            k = end + shift;
            return end;
        }
    }
    while (i < end) {
        if (data[i] < 0x80) {
            const std::size_t j = asciiRun(data, i, end);
            std::memcpy(o + k, data + i, j - i);
            k += j - i;
            tally.chars += j - i;
            i = j;
            continue;
        }
        char32_t c = 0;
        int len = 0;
        const unsigned char b = data[i];
        if (b >= 0xC2 && b < 0xE0 && i + 1 < limit && isContinuation(data[i + 1])) {
            c = char32_t(b & 0x1F) << 6 | (data[i + 1] & 0x3F);
            len = 2;
        } else {
            len = text::decodeUtf8(data + i, limit - i, c);
        }
        ++tally.chars;
        if (len <= 0) {
            o[k++] = char(kInvalidSymbol);
            tally.invalid = true;
            ++i;
            continue;
        }
        k += writeChar<Fold, Tags>(c, o + k);
        i += std::size_t(len);
    }
    return i;
}

template <bool Fold, bool Tags>
std::size_t cp1252Range(const unsigned char* data, std::size_t i, std::size_t end, char* o, std::size_t& k,
                        Tally& tally)
{
    const Cp1252Symbols& table = Cp1252Symbols::get<Fold, Tags>();
    tally.chars += end > i ? end - i : 0;
    while (i < end) {
        if (data[i] < 0x80) {
            const std::size_t j = asciiRun(data, i, end);
            std::memcpy(o + k, data + i, j - i);
            k += j - i;
            i = j;
            continue;
        }
        std::memcpy(o + k, table.bytes[data[i]].data(), 8);
        k += table.length[data[i]];
        ++i;
    }
    return i;
}

#ifdef TALLYFOLD_X86

// A bit per unit below U+0800 from a bitmap of 256 bytes (bit c % 8 of byte c / 8), for 32 units:
// each unit's byte is looked up by its lane's low byte, in the table's first or second 128 bytes.
struct Bitmap512
{
    __m512i parts[4];
    __attribute__((target("avx512f"))) explicit Bitmap512(const std::array<std::uint8_t, 256>& bits)
    {
        for (int k = 0; k < 4; ++k)
            parts[k] = _mm512_loadu_si512(bits.data() + 64 * k);
    }
};

__attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline __mmask32
bitsOf16(const Bitmap512& map, __m512i v)
{
    const __m512i index = _mm512_srli_epi16(v, 3);
    const __m512i bytes = _mm512_mask_mov_epi16(_mm512_permutex2var_epi8(map.parts[0], index, map.parts[1]),
                                                _mm512_cmpge_epu16_mask(v, _mm512_set1_epi16(0x400)),
                                                _mm512_permutex2var_epi8(map.parts[2], index, map.parts[3]));
    return _mm512_test_epi16_mask(_mm512_srlv_epi16(bytes, _mm512_and_si512(v, _mm512_set1_epi16(7))),
                                  _mm512_set1_epi16(1));
}

// Surrogates among 32 units.
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __mmask32 surrogates(__m512i v)
{
    return _mm512_cmpeq_epi16_mask(_mm512_and_si512(v, _mm512_set1_epi16(short(0xF800))),
                                   _mm512_set1_epi16(short(0xD800)));
}

// The symbols of data[i, end), 32 units at a time while they lie below U+0800 (exact case without
// tags: while none is a surrogate) and, when folding, none of them folds to another: each unit as
// one to three bytes (between tags when asked), compressed into place. Returns where it stopped: before a
// chunk it cannot write, or at the last whole chunk's end.
template <bool Fold, bool Tags, bool Little>
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi2,popcnt"))) std::size_t
utf16Avx512(const unsigned char* data, std::size_t i, std::size_t end, char* o, std::size_t& kOut,
            std::uint64_t& chars)
{
    // (The masked forms of a few intrinsics below stand for the plain ones, which GCC 12 warns of.)
    std::size_t k = kOut; // in a register: the stores through o could otherwise change it
    const std::size_t from = i;
    const __m512i swap = _mm512_set4_epi32(0x0E0F0C0D, 0x0A0B0809, 0x06070405, 0x02030001);
    const Bitmap512 words(kWordBitmap.bits), folds(kWordBitmap.folds);
    for (; i + 64 <= end; i += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(data + i + 2048), _MM_HINT_T0);
        __m512i v = _mm512_loadu_si512(data + i);
        if (!Little)
            v = _mm512_shuffle_epi8(v, swap);
        const __mmask32 past = _mm512_test_epi16_mask(v, _mm512_set1_epi16(short(0xF800)));
        if (past != 0 && (Fold || Tags || surrogates(v) != 0))
            break;
        if (Fold && bitsOf16(folds, v) != 0)
            break;
        if (!Fold && !Tags && past != 0) {
            // Units from U+0800 (typographic quotes and dashes in Latin text, or whole scripts):
            // sixteen at a time, each spread over four bytes, one to three of which are kept.
            for (int half = 0; half < 2; ++half) {
                const __m512i u =
                    _mm512_maskz_cvtepu16_epi32(0xFFFF, half ? _mm512_maskz_extracti64x4_epi64(0xF, v, 1)
                                                             : _mm512_maskz_extracti64x4_epi64(0xF, v, 0));
                const __mmask16 wide = _mm512_cmpgt_epu32_mask(u, _mm512_set1_epi32(0x7F));
                const __mmask16 three = _mm512_cmpgt_epu32_mask(u, _mm512_set1_epi32(0x7FF));
                const __m512i low6 = _mm512_set1_epi32(0x3F), cont = _mm512_set1_epi32(0x80);
                const __m512i last = _mm512_or_si512(_mm512_and_si512(u, low6), cont);
                const __m512i middle =
                    _mm512_or_si512(_mm512_and_si512(_mm512_maskz_srli_epi32(0xFFFF, u, 6), low6), cont);
                const __m512i two = _mm512_or_si512(
                    _mm512_or_si512(_mm512_maskz_srli_epi32(0xFFFF, u, 6), _mm512_set1_epi32(0xC0)),
                    _mm512_maskz_slli_epi32(0xFFFF, last, 8));
                const __m512i threeBytes = _mm512_or_si512(
                    _mm512_or_si512(_mm512_maskz_srli_epi32(0xFFFF, u, 12), _mm512_set1_epi32(0xE0)),
                    _mm512_or_si512(_mm512_maskz_slli_epi32(0xFFFF, middle, 8),
                                    _mm512_maskz_slli_epi32(0xFFFF, last, 16)));
                const __m512i symbols =
                    _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(u, wide, two), three, threeBytes);
                const std::uint64_t keep = 0x1111111111111111ull | _pdep_u64(wide, 0x2222222222222222ull) |
                                           _pdep_u64(three, 0x4444444444444444ull);
                _mm512_storeu_si512(o + k, _mm512_maskz_compress_epi8(keep, symbols));
                k += 16 + std::size_t(std::popcount(unsigned(wide))) +
                     std::size_t(std::popcount(unsigned(three)));
            }
            continue;
        }
        if constexpr (!Tags) {
            // Every unit's low byte is kept, the high byte of those outside ASCII too, once the
            // unit is in its two-byte form (110xxxxx 10xxxxxx in memory order).
            const __mmask32 wide = _mm512_cmpgt_epu16_mask(v, _mm512_set1_epi16(0x7F));
            const __m512i two = _mm512_or_si512(
                _mm512_or_si512(_mm512_srli_epi16(v, 6), _mm512_set1_epi16(0xC0)),
                _mm512_slli_epi16(
                    _mm512_or_si512(_mm512_and_si512(v, _mm512_set1_epi16(0x3F)), _mm512_set1_epi16(0x80)),
                    8));
            const std::uint64_t keep = 0x5555555555555555ull | _pdep_u64(wide, 0xAAAAAAAAAAAAAAAAull);
            _mm512_storeu_si512(o + k, _mm512_maskz_compress_epi8(keep, _mm512_mask_mov_epi16(v, wide, two)));
            k += 32 + std::size_t(std::popcount(unsigned(wide)));
        } else {
            // Sixteen units at a time, each spread over four bytes: an ASCII unit keeps its first;
            // another all four, its tag, two bytes and tag.
            const std::uint32_t wordUnits = bitsOf16(words, v);
            for (int half = 0; half < 2; ++half) {
                const __m512i u =
                    _mm512_maskz_cvtepu16_epi32(0xFFFF, half ? _mm512_maskz_extracti64x4_epi64(0xF, v, 1)
                                                             : _mm512_maskz_extracti64x4_epi64(0xF, v, 0));
                const __mmask16 wide = _mm512_cmpgt_epu32_mask(u, _mm512_set1_epi32(0x7F));
                const __m512i tag = _mm512_mask_mov_epi32(_mm512_set1_epi32(kNonWordTag | kNonWordTag << 24),
                                                          __mmask16(wordUnits >> 16 * half),
                                                          _mm512_set1_epi32(kWordTag | kWordTag << 24));
                const __m512i lead = _mm512_maskz_slli_epi32(
                    0xFFFF, _mm512_or_si512(_mm512_maskz_srli_epi32(0xFFFF, u, 6), _mm512_set1_epi32(0xC0)),
                    8);
                const __m512i cont = _mm512_maskz_slli_epi32(
                    0xFFFF,
                    _mm512_or_si512(_mm512_and_si512(u, _mm512_set1_epi32(0x3F)), _mm512_set1_epi32(0x80)),
                    16);
                const __m512i symbols =
                    _mm512_mask_mov_epi32(u, wide, _mm512_or_si512(tag, _mm512_or_si512(lead, cont)));
                const std::uint64_t keep =
                    0x1111111111111111ull | _pdep_u64(wide, 0x1111111111111111ull) * 0xE;
                _mm512_storeu_si512(o + k, _mm512_maskz_compress_epi8(keep, symbols));
                k += 16 + 3 * std::size_t(std::popcount(unsigned(wide)));
            }
        }
    }
    kOut = k;
    chars += (i - from) / 2;
    return i;
}

#endif

// One character (or a unit or last odd byte that is none) at data[i]; returns where the next begins.
template <bool Fold, bool Tags, bool Little>
std::size_t utf16Char(const unsigned char* data, std::size_t i, std::size_t limit, char* o, std::size_t& k,
                      Tally& tally)
{
    const Decoding decoding = Little ? Decoding::Utf16LE : Decoding::Utf16BE;
    ++tally.chars;
    if (i + 2 > limit) { // a last odd byte
        o[k++] = char(kInvalidSymbol);
        tally.invalid = true;
        return i + 1;
    }
    const unsigned u = unitAt(decoding, data + i);
    if (u < 0x80) {
        o[k++] = char(u);
        return i + 2;
    }
    if (isHighSurrogate(u) && i + 4 <= limit && isLowSurrogate(unitAt(decoding, data + i + 2))) {
        const char32_t c =
            0x10000 + ((char32_t(u) - 0xD800) << 10) + (unitAt(decoding, data + i + 2) - 0xDC00);
        k += writeChar<Fold, Tags>(c, o + k);
        return i + 4;
    }
    if (isHighSurrogate(u) || isLowSurrogate(u)) {
        o[k++] = char(kInvalidSymbol);
        tally.invalid = true;
    } else {
        k += writeChar<Fold, Tags>(u, o + k);
    }
    return i + 2;
}

template <bool Fold, bool Tags, bool Little>
std::size_t utf16Range(const unsigned char* data, std::size_t i, std::size_t end, std::size_t limit, char* o,
                       std::size_t& k, Tally& tally)
{
#ifdef TALLYFOLD_X86
    if (cpuHasAvx2()) {
        const bool wide = cpuHasAvx512Vbmi2();
        while (i < end) {
            // With byte compression (AVX-512 VBMI2), 32 units at a time; a chunk it leaves is
            // tried in halves by the 256-bit path, and what that leaves goes one unit at a time.
            if (wide) {
                i = utf16Avx512<Fold, Tags, Little>(data, i, end, o, k, tally.chars);
                i = utf16Avx2<Fold, Tags, Little>(data, i, std::min(end, i + 64), o, k, tally.chars);
            } else {
                i = utf16Avx2<Fold, Tags, Little>(data, i, end, o, k, tally.chars);
            }
            // The chunk the vector path left (or the last bytes), one character at a time.
            for (const std::size_t stop = std::min(end, i + 32); i < stop;)
                i = utf16Char<Fold, Tags, Little>(data, i, limit, o, k, tally);
        }
        return i;
    }
#endif
    // Units below 0x80, four at a time: the high byte of each is zero.
    constexpr std::uint64_t kWide = Little ? 0xFF80FF80FF80FF80ull : 0x80FF80FF80FF80FFull;
    constexpr unsigned kLow = Little ? 0 : 1;
    while (i < end) {
#ifdef TALLYFOLD_X86
        // Eight at a time: packed to their low bytes.
        const __m128i wideBits = _mm_set1_epi16(Little ? short(0xFF80) : short(0x80FF));
        while (i + 16 <= end) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, wideBits), _mm_setzero_si128())) != 0xFFFF)
                break;
            if (!Little)
                v = _mm_or_si128(_mm_srli_epi16(v, 8), _mm_slli_epi16(v, 8));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o + k), _mm_packus_epi16(v, v));
            k += 8;
            tally.chars += 8;
            i += 16;
        }
#endif
        while (i + 8 <= end) {
            std::uint64_t w;
            std::memcpy(&w, data + i, 8);
            if ((w & kWide) != 0)
                break;
            o[k] = char(data[i + kLow]);
            o[k + 1] = char(data[i + 2 + kLow]);
            o[k + 2] = char(data[i + 4 + kLow]);
            o[k + 3] = char(data[i + 6 + kLow]);
            k += 4;
            tally.chars += 4;
            i += 8;
        }
        if (i >= end)
            break;
        i = utf16Char<Fold, Tags, Little>(data, i, limit, o, k, tally);
    }
    return i;
}

template <bool Fold, bool Tags>
std::size_t decodeRange(Decoding decoding, const unsigned char* data, std::size_t i, std::size_t end,
                        std::size_t limit, char* o, std::size_t& k, Tally& tally)
{
    switch (decoding) {
    case Decoding::Cp1252:
        return cp1252Range<Fold, Tags>(data, i, end, o, k, tally);
    case Decoding::Utf8:
        return utf8Range<Fold, Tags>(data, i, end, limit, o, k, tally);
    case Decoding::Utf16LE:
        return utf16Range<Fold, Tags, true>(data, i, end, limit, o, k, tally);
    case Decoding::Utf16BE:
        break;
    }
    return utf16Range<Fold, Tags, false>(data, i, end, limit, o, k, tally);
}

template <bool Fold, bool Tags>
SymbolPiece symbolsWith(Decoding decoding, const unsigned char* data, const BufferSpan& span,
                        std::string& out)
{
    const std::size_t limit = span.textEnd ? span.to : span.size;
    // Each byte gives at most three bytes of UTF-8 and two tags; then the line end.
    if (out.size() < 5 * span.to + 16)
        out.resize(5 * span.to + 16); // grown only: filling it again for each block costs more than decoding
    char* o = out.data();
    std::size_t k = 0;

    // The buffer may begin inside a character: the context starts at the next boundary.
    std::size_t i = 0;
    if (!span.textStart) {
        if (decoding == Decoding::Utf8)
            while (i < 3 && i < span.from && isContinuation(data[i]))
                ++i;
        else if (decoding != Decoding::Cp1252 && span.from >= 2 && isLowSurrogate(unitAt(decoding, data)))
            i = 2;
    }
    Tally context, owned;
    i = decodeRange<Fold, Tags>(decoding, data, i, span.from, limit, o, k, context);
    SymbolPiece piece;
    piece.warm = k;
    decodeRange<Fold, Tags>(decoding, data, std::max(i, span.from), span.to, limit, o, k, owned);
    piece.chars = owned.chars;
    piece.invalid = owned.invalid;
    if (span.lineEnd) {
        o[k++] = '\r';
        o[k++] = '\n';
    }
    piece.length = k;
    return piece;
}

} // namespace

bool allAscii(const unsigned char* data, std::size_t n)
{
    return asciiRun(data, 0, n) == n;
}

std::size_t decidedEnd(Decoding decoding, const unsigned char* data, std::size_t end)
{
    switch (decoding) {
    case Decoding::Cp1252:
        return end;
    case Decoding::Utf8:
        for (std::size_t back = 1; back <= 3 && back <= end; ++back) {
            const unsigned char b = data[end - back];
            if (isContinuation(b))
                continue;
            char32_t c = 0;
            const int len = text::utf8Length(b);
            return len > int(back) && text::decodeUtf8(data + end - back, back, c) == 0 ? end - back : end;
        }
        return end;
    case Decoding::Utf16LE:
    case Decoding::Utf16BE:
        break;
    }
    const std::size_t whole = end & ~std::size_t(1);
    return whole >= 2 && isHighSurrogate(unitAt(decoding, data + whole - 2)) ? whole - 2 : whole;
}

SymbolPiece toSymbols(const SymbolRules& rules, const unsigned char* data, const BufferSpan& span,
                      std::string& out)
{
    if (rules.fold)
        return rules.tags ? symbolsWith<true, true>(rules.decoding, data, span, out)
                          : symbolsWith<true, false>(rules.decoding, data, span, out);
    return rules.tags ? symbolsWith<false, true>(rules.decoding, data, span, out)
                      : symbolsWith<false, false>(rules.decoding, data, span, out);
}

bool validUtf8(const unsigned char* data, std::size_t n)
{
#ifdef TALLYFOLD_X86
    if (cpuHasAvx512Bw())
        return validUtf8Avx512(data, n);
    if (cpuHasAvx2())
        return validUtf8Avx2(data, n);
#endif
    for (std::size_t i = 0; i < n;) {
        if (data[i] < 0x80) {
            i = asciiRun(data, i, n);
            continue;
        }
        char32_t c = 0;
        const int len = text::decodeUtf8(data + i, n - i, c);
        if (len <= 0)
            return false;
        i += std::size_t(len);
    }
    return true;
}

SymbolPiece scanUtf8(const unsigned char* data, const BufferSpan& span)
{
    const std::size_t limit = span.textEnd ? span.to : span.size;
    SymbolPiece piece;
#ifdef TALLYFOLD_X86
    // Valid text (the usual case) has one character per byte that is not a continuation byte.
    if (cpuHasAvx2() && span.to > span.from && validUtf8(data + span.from, span.to - span.from)) {
        piece.chars = (span.to - span.from) - continuationsAvx2(data + span.from, span.to - span.from);
        return piece;
    }
#endif
    std::size_t i = span.from;
    while (i < span.to) {
        if (data[i] < 0x80) {
            const std::size_t j = asciiRun(data, i, span.to);
            piece.chars += j - i;
            i = j;
            continue;
        }
        char32_t c = 0;
        const unsigned char b = data[i];
        int len = 0;
        if (b >= 0xC2 && b < 0xE0 && i + 1 < limit && isContinuation(data[i + 1]))
            len = 2;
        else
            len = text::decodeUtf8(data + i, limit - i, c);
        ++piece.chars;
        if (len <= 0) {
            piece.invalid = true;
            ++i;
        } else {
            i += std::size_t(len);
        }
    }
    return piece;
}

std::string cp1252ToUtf8(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const unsigned char b : bytes)
        text::appendUtf8(out, text::fromCp1252(b));
    return out;
}

} // namespace tallyfold
