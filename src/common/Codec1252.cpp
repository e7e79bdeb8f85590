#include "common/Codec1252.h"

#include <array>

namespace tallyfold {
namespace {

// 0x80..0x9F are the only bytes whose character differs from Latin-1.
constexpr std::array<char16_t, 32> kHigh = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

QChar decode1252(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return QChar(kHigh[byte - 0x80]);
    return QChar(char16_t(byte));
}

QString decode1252(std::string_view bytes)
{
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (unsigned char b : bytes)
        *out++ = decode1252(b);
    return text;
}

int byteOf1252(char16_t ch)
{
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF))
        return ch;
    for (int i = 0; i < int(kHigh.size()); ++i) {
        if (kHigh[i] == ch)
            return 0x80 + i;
    }
    return -1;
}

std::optional<std::string> encode1252Exact(const QString& text)
{
    std::string bytes;
    bytes.reserve(size_t(text.size()));
    for (QChar ch : text) {
        const int b = byteOf1252(ch.unicode());
        if (b < 0)
            return std::nullopt;
        bytes.push_back(char(b));
    }
    return bytes;
}

std::string encode1252Lossy(const QString& text)
{
    std::string bytes;
    bytes.reserve(size_t(text.size()));
    for (QChar ch : text) {
        const int b = byteOf1252(ch.unicode());
        bytes.push_back(b < 0 ? '?' : char(b));
    }
    return bytes;
}

} // namespace tallyfold
