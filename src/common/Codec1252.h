#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace tallyfold {

// The 8-bit code page in which files are read and written: Windows-1252, with the five bytes it
// leaves unassigned mapped to the C1 controls of the same value, so bytes -> text -> bytes is exact.
QString decode1252(std::string_view bytes);
QChar decode1252(unsigned char byte);

// The bytes of text, or nothing when some character has no byte in the code page.
std::optional<std::string> encode1252Exact(const QString& text);

// The bytes of text, with "?" for every character that has no byte in the code page.
std::string encode1252Lossy(const QString& text);

// The byte of one character, or -1 when it has none.
int byteOf1252(char16_t ch);

} // namespace tallyfold
