#pragma once

// A buffer of a file's bytes as the symbols the engine matches: the bytes themselves, or the
// characters they decode to written as UTF-8, case-folded and with each character outside ASCII
// tagged as a word or a non-word character when asked. Buffers overlap (each starts with context from the one
// before); each character belongs to exactly one buffer, so counts and character totals add up across
// buffers, blocks and segments.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tallyfold {

enum class Decoding : std::uint8_t { Cp1252, Utf8, Utf16LE, Utf16BE };

// Symbols that are not UTF-8 and so never occur inside a character's bytes.
inline constexpr unsigned char kInvalidSymbol = 0xFE; // a byte or unit that decodes to nothing
inline constexpr unsigned char kWordTag = 0xFD;       // before and after a word character's bytes
inline constexpr unsigned char kNonWordTag = 0xFC;    // ... and a non-word character's

struct SymbolRules
{
    Decoding decoding = Decoding::Utf8;
    bool fold = false; // fold characters outside ASCII (ASCII letters are folded by byte classes)
    bool tags = false; // tag each character outside ASCII, so that a character's first and last
                       // symbol tell whether it is a word character
};

// Where a buffer's characters begin and end, for the ownership rule: a buffer owns the
// characters that begin at or after `from` and before `to`.
struct BufferSpan
{
    std::size_t from = 0;   // first owned byte (a character's first byte)
    std::size_t to = 0;     // end of the owned characters
    std::size_t size = 0;   // bytes in the buffer (at least to); a character before `to` may need them
    bool textStart = false; // data[0] is the first byte of the text: before it lies a non-word edge
    bool textEnd = false;   // the text ends at `to`
    bool lineEnd = false;   // CR LF follows the text (one-count mode), owned by this buffer
};

// The offset up to which the characters of data[0, end) can be decided from these bytes alone:
// before a character that the bytes at end cut short. Cp1252: end.
std::size_t decidedEnd(Decoding decoding, const unsigned char* data, std::size_t end);

// True when data[0, n) holds no byte of 0x80 or above.
bool allAscii(const unsigned char* data, std::size_t n);

struct SymbolPiece
{
    std::size_t length = 0;  // symbols written
    std::size_t warm = 0;    // symbols before the first owned character's: context only
    std::uint64_t chars = 0; // owned characters of the text (the line end left out)
    bool invalid = false;    // an owned character was not valid in the decoding
};

// Writes the symbols of data[0, span.to) to the start of out (grown when too small; the piece
// gives their length, and out keeps its size for the next buffer). Decoding starts at the
// first character boundary (UTF-8: after stray continuation bytes; UTF-16: after a low surrogate)
// unless span.textStart.
SymbolPiece toSymbols(const SymbolRules& rules, const unsigned char* data, const BufferSpan& span,
                      std::string& out);

// True when data[0, n) is valid UTF-8 as a whole (a character cut by its end is invalid).
bool validUtf8(const unsigned char* data, std::size_t n);

// Owned characters of data[span.from, span.to) in UTF-8 and whether one is invalid, for bytes
// that are matched as they are.
SymbolPiece scanUtf8(const unsigned char* data, const BufferSpan& span);

// Bytes of Windows-1252 text written as the symbols of UTF-8 text (no folding, no tags).
std::string cp1252ToUtf8(const std::string& bytes);

} // namespace tallyfold
