#pragma once

// The characters behind the bytes: Windows-1252, UTF-8 and UTF-16 decoding, simple case folding
// and word characters, for the engine and for anyone who needs the same rules without Qt.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallyfold::text {

// The generated tables (UnicodeTables.cpp), looked up inline since decoding asks per character.
namespace detail {
extern const std::uint16_t kWordStage[]; // per 256 characters: a block of kWordBits
extern const std::uint32_t kWordBits[];  // eight 32-bit words per block
extern const std::uint8_t kFoldStage[];  // per 128 characters: a block of kFoldDelta
extern const std::int32_t kFoldDelta[];  // folded minus original
} // namespace detail

// Unicode simple case folding (one character to one character), except U+0345: that combining
// mark folds to a letter, and folding must never make a non-word character a word character.
inline char32_t foldCase(char32_t c)
{
    if (c >= 0x110000)
        return c;
    return char32_t(std::int32_t(c) +
                    detail::kFoldDelta[std::size_t(detail::kFoldStage[c >> 7]) * 128 + (c & 127)]);
}

// Letters and digits (general categories L and N) and "_".
inline bool isWordChar(char32_t c)
{
    if (c >= 0x110000)
        return false;
    const std::uint32_t* block = detail::kWordBits + std::size_t(detail::kWordStage[c >> 8]) * 8;
    return (block[(c & 0xFF) >> 5] >> (c & 31)) & 1;
}

// Windows-1252, with the five bytes it leaves unassigned mapped to the C1 controls of the same
// value, so that bytes -> characters -> bytes is exact.
inline constexpr char16_t kCp1252High[32] = { // 0x80..0x9F, the bytes that differ from Latin-1
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
inline char32_t fromCp1252(unsigned char byte)
{
    return byte >= 0x80 && byte <= 0x9F ? kCp1252High[byte - 0x80] : byte;
}
// The byte of c, or -1 when the code page has none.
int toCp1252(char32_t c);

// The character at p[0, n) in UTF-8: its length (1 to 4) with c set; 0 when the bytes are a valid
// beginning that n cuts short; -1 when p[0] begins no valid character (it is a character of its
// own that matches nothing). Overlong forms, surrogates and values past U+10FFFF are invalid.
int decodeUtf8(const unsigned char* p, std::size_t n, char32_t& c);
// The UTF-8 bytes of c (a scalar value) written to out; returns how many (1 to 4).
int encodeUtf8(char32_t c, char* out);
void appendUtf8(std::string& out, char32_t c);
// Bytes a UTF-8 sequence with this first byte has: 1 to 4, or 0 for a byte no character begins with.
int utf8Length(unsigned char first);

// A byte-order mark at the start of a text decides its encoding; the mark itself is not text.
enum class ByteOrderMark { None, Utf8, Utf16LE, Utf16BE };
ByteOrderMark byteOrderMark(std::string_view start);
std::size_t byteOrderMarkLength(ByteOrderMark mark);

// True when bytes hold a character outside ASCII and every character is valid UTF-8, or when they
// start with the UTF-8 byte-order mark. complete is false for the first part of a longer text:
// a character cut short at its end is then not held against it.
bool looksLikeUtf8(std::string_view bytes, bool complete);

} // namespace tallyfold::text
