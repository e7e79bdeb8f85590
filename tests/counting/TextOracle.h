#pragma once

// The plain reference for the matching options: decode every file into characters, fold both
// sides, try every start, check the word boundaries. Slow and obvious on purpose.
#include "counting/CountRun.h"
#include "counting/MatchOptions.h"
#include "counting/Unicode.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfold::textref {

// A character of a text, or a byte or unit that decodes to none (it equals nothing).
struct Char
{
    char32_t value = 0;
    bool valid = true;
};
using Chars = std::vector<Char>;

enum class Code { Cp1252, Utf8, Utf16LE, Utf16BE };

inline Chars decode(std::string_view bytes, Code code)
{
    Chars out;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        if (code == Code::Cp1252) {
            out.push_back({text::fromCp1252(p[i++]), true});
        } else if (code == Code::Utf8) {
            char32_t c = 0;
            const int len = text::decodeUtf8(p + i, n - i, c);
            if (len > 0) {
                out.push_back({c, true});
                i += std::size_t(len);
            } else {
                out.push_back({0, false});
                ++i;
            }
        } else {
            auto unit = [&](std::size_t at) {
                return code == Code::Utf16LE ? unsigned(p[at]) | unsigned(p[at + 1]) << 8
                                             : unsigned(p[at]) << 8 | unsigned(p[at + 1]);
            };
            if (i + 2 > n) {
                out.push_back({0, false});
                ++i;
                continue;
            }
            const unsigned u = unit(i);
            if (u >= 0xD800 && u <= 0xDBFF && i + 4 <= n && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
                out.push_back({0x10000 + ((char32_t(u) - 0xD800) << 10) + (unit(i + 2) - 0xDC00), true});
                i += 4;
            } else {
                out.push_back({char32_t(u), !(u >= 0xD800 && u <= 0xDFFF)});
                i += 2;
            }
        }
    }
    return out;
}

// How a file is read under a setting: its code and its text (the mark left out).
inline Chars readFile(std::string_view bytes, TextEncoding encoding)
{
    if (encoding == TextEncoding::Windows1252)
        return decode(bytes, Code::Cp1252);
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return decode(bytes.substr(3), Code::Utf8);
    if (encoding == TextEncoding::Utf8)
        return decode(bytes, Code::Utf8);
    if (bytes.starts_with("\xFF\xFE"))
        return decode(bytes.substr(2), Code::Utf16LE);
    if (bytes.starts_with("\xFE\xFF"))
        return decode(bytes.substr(2), Code::Utf16BE);
    const Chars utf8 = decode(bytes, Code::Utf8);
    for (const Char& c : utf8)
        if (!c.valid)
            return decode(bytes, Code::Cp1252);
    return utf8;
}

// A count of several files at once reads them as one text, each file followed by a line break,
// so an entry may match across the border between two files.
inline void appendFile(Chars& joined, const Chars& file)
{
    joined.insert(joined.end(), file.begin(), file.end());
    joined.push_back({U'\r', true});
    joined.push_back({U'\n', true});
}

// An entry's characters: its UTF-8 form, or its 1252 bytes; none when it has neither.
inline std::optional<Chars> entryChars(const Entry& e)
{
    if (e.utf8) {
        Chars chars = decode(*e.utf8, Code::Utf8);
        for (const Char& c : chars)
            if (!c.valid)
                return std::nullopt;
        return chars;
    }
    if (!e.representable)
        return std::nullopt;
    return decode(e.bytes, Code::Cp1252);
}

inline bool isWord(const Char& c)
{
    return c.valid && text::isWordChar(c.value);
}

inline bool same(const Char& a, const Char& b, bool fold)
{
    if (!a.valid || !b.valid)
        return false;
    return fold ? text::foldCase(a.value) == text::foldCase(b.value) : a.value == b.value;
}

// The count of entry in text, every start tried. In Windows-1252 text a character the code page
// lacks never occurs, which the comparison gives by itself.
inline std::uint64_t count(const Entry& entry, const Chars& textChars, const MatchOptions& o)
{
    const std::optional<Chars> e = entryChars(entry);
    if (!e)
        return 0;
    const std::size_t n = textChars.size(), m = e->size();
    if (m == 0)
        return n == 0 ? 0 : n + 1;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i + m <= n; ++i) {
        bool match = true;
        for (std::size_t k = 0; k < m && match; ++k)
            match = same(textChars[i + k], (*e)[k], o.ignoreCase);
        if (!match)
            continue;
        if (o.wholeWords) {
            if (isWord((*e)[0]) && i > 0 && isWord(textChars[i - 1]))
                continue;
            if (isWord((*e)[m - 1]) && i + m < n && isWord(textChars[i + m]))
                continue;
        }
        ++total;
    }
    return total;
}

inline std::vector<std::uint64_t> counts(const std::vector<Entry>& entries, const Chars& textChars,
                                         const MatchOptions& o)
{
    std::vector<std::uint64_t> out;
    for (const Entry& e : entries)
        out.push_back(count(e, textChars, o));
    return out;
}

// The 1252 form of text when every character has one.
inline Entry entryFromUtf8(const std::string& utf8)
{
    Entry e;
    e.utf8 = utf8;
    const Chars chars = decode(utf8, Code::Utf8);
    for (const Char& c : chars) {
        const int b = text::toCp1252(c.value);
        if (b < 0) {
            e.representable = false;
            e.bytes.clear();
            break;
        }
        e.bytes.push_back(char(b));
    }
    return e;
}

// Bytes written out for a failure message.
inline std::string describeBytes(const std::string& bytes)
{
    std::string out;
    char hex[4];
    for (const unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X ", b);
        out += hex;
    }
    return out;
}

} // namespace tallyfold::textref
