/*
 * Character-level conversions for the engine: a reverse Windows-1252 lookup, strict UTF-8 decoding
 * and encoding, byte-order mark detection, and a guess of whether a sample is UTF-8. looksLikeUtf8
 * first honours a UTF-8 mark, then relies on allAscii, decidedEnd and validUtf8 from the symbol
 * code.
 */
#include "counting/Unicode.h"

#include "counting/TextSymbols.h"

namespace tallyfold::text {

int toCp1252(char32_t c)
{
    // Bytes 0x80..0x9F are not in the identity branch, so their characters are found by a linear
    // search of kCp1252High; for example, U+20AC is at index 0 and gives byte 0x80.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return int(c);
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c)
            return 0x80 + i;
    return -1;
}

int utf8Length(unsigned char first)
{
    if (first < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only begin overlong two-byte forms.
    if (first < 0xC2)
        return 0; // a continuation byte, or the start of an overlong form
    if (first < 0xE0)
        return 2;
    if (first < 0xF0)
        return 3;
    // Lead bytes from 0xF5 would give values past U+10FFFF.
    if (first < 0xF5)
        return 4;
    return 0;
}

int decodeUtf8(const unsigned char* p, std::size_t n, char32_t& c)
{
    const unsigned char b = p[0];
    const int len = utf8Length(b);
    if (len == 1) {
        c = b;
        return 1;
    }
    if (len == 0)
        return -1;
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // For example, ED A0 80 would be the surrogate U+D800 and is rejected because A0 exceeds 9F.
    if (b == 0xE0)
        low = 0xA0;
    else if (b == 0xED)
        high = 0x9F;
    else if (b == 0xF0)
        low = 0x90;
    else if (b == 0xF4)
        high = 0x8F;
    // 0x7F >> len keeps the lead byte's payload bits: for C3 A9, len 2 gives 3 and then (3 << 6) |
    // 0x29 = U+00E9.
    char32_t value = b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        // 0 is returned only when every byte present so far passed its range check, so the input
        // is a valid beginning that was cut short.
        if (std::size_t(k) >= n)
            return 0;
        const unsigned char t = p[k];
        if (t < (k == 1 ? low : 0x80) || t > (k == 1 ? high : 0xBF))
            return -1;
        value = (value << 6) | (t & 0x3F);
    }
    c = value;
    return len;
}

int encodeUtf8(char32_t c, char* out)
{
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

void appendUtf8(std::string& out, char32_t c)
{
    char bytes[4];
    out.append(bytes, std::size_t(encodeUtf8(c, bytes)));
}

ByteOrderMark byteOrderMark(std::string_view start)
{
    if (start.starts_with("\xEF\xBB\xBF"))
        return ByteOrderMark::Utf8;
    if (start.starts_with("\xFF\xFE"))
        return ByteOrderMark::Utf16LE;
    if (start.starts_with("\xFE\xFF"))
        return ByteOrderMark::Utf16BE;
    return ByteOrderMark::None;
}

std::size_t byteOrderMarkLength(ByteOrderMark mark)
{
    switch (mark) {
    case ByteOrderMark::Utf8:
        return 3;
    case ByteOrderMark::Utf16LE:
    case ByteOrderMark::Utf16BE:
        return 2;
    case ByteOrderMark::None:
        break;
    }
    return 0;
}

bool looksLikeUtf8(std::string_view bytes, bool complete)
{
    if (byteOrderMark(bytes) == ByteOrderMark::Utf8)
        return true;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    // A sample with no byte outside ASCII gives no evidence, so it is not counted as UTF-8.
    if (allAscii(p, n))
        return false;
    if (!complete)
        n = decidedEnd(Decoding::Utf8, p, n); // a character cut by the sample's end is not held against it
    return validUtf8(p, n);
}

} // namespace tallyfold::text
