#pragma once

namespace tallyfold {

// How the bytes of a file are read as text. Windows-1252 reads one byte as one character and is
// the default; UTF-8 reads every file as UTF-8; Automatic decides per file: a byte-order mark
// (UTF-8, UTF-16 LE or BE; the mark is not text), else UTF-8 when every byte is valid UTF-8,
// else Windows-1252.
enum class TextEncoding { Windows1252, Utf8, Automatic };

// What counts as an occurrence, passed by value into each run. The defaults are the exact byte
// match of the code page.
struct MatchOptions
{
    TextEncoding encoding = TextEncoding::Windows1252;
    bool ignoreCase = false; // Unicode simple case folding on both sides
    bool wholeWords = false; // an occurrence glued to a word character outside it does not count
};

inline bool operator==(const MatchOptions& a, const MatchOptions& b)
{
    return a.encoding == b.encoding && a.ignoreCase == b.ignoreCase && a.wholeWords == b.wholeWords;
}

} // namespace tallyfold
