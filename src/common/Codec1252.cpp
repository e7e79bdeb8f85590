/*
 * Converts between Qt text and Windows-1252 bytes one unit at a time through the engine's shared
 * table. Decoding gives one character per byte. Encoding either gives up at the first character
 * without a byte or puts "?" in its place.
 */
#include "common/Codec1252.h"

#include "counting/Unicode.h"

namespace tallyfold {

// The table lives with the engine, which reads the same code page without Qt.
QChar decode1252(unsigned char byte)
{
    return QChar(char16_t(text::fromCp1252(byte)));
}

QString decode1252(std::string_view bytes)
{
    // Sized to the byte count up front, since each byte decodes to exactly one UTF-16 unit and the
    // loop fills every slot.
    QString text(qsizetype(bytes.size()), Qt::Uninitialized);
    QChar* out = text.data();
    for (unsigned char b : bytes)
        *out++ = decode1252(b);
    return text;
}

int byteOf1252(char16_t ch)
{
    return text::toCp1252(ch);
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
