#include "counting/RunTexts.h"

#include "common/Codec1252.h"

#include <algorithm>

namespace tallyfold {

std::vector<Entry> entriesFromTexts(const QStringList& texts, const MatchOptions& match)
{
    std::vector<Entry> entries;
    entries.reserve(size_t(texts.size()));
    for (const QString& text : texts) {
        Entry entry;
        if (std::optional<std::string> bytes = encode1252Exact(text))
            entry.bytes = std::move(*bytes);
        else
            entry.representable = false;
        // The UTF-8 form where it can matter: other encodings, and letter case folded from a
        // character the code page lacks into one it has ("ſ" is an "s"). A lone surrogate has
        // none: such an entry occurs in no Unicode text.
        const bool needed =
            match.encoding != TextEncoding::Windows1252 || (match.ignoreCase && !entry.representable);
        if (needed && text.isValidUtf16())
            entry.utf8 = text.toUtf8().toStdString();
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool needsUtf8Note(const QStringList& texts, const MatchOptions& match)
{
    if (match.encoding != TextEncoding::Windows1252)
        return false;
    return std::any_of(texts.begin(), texts.end(), [](const QString& text) {
        return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x80; });
    });
}

} // namespace tallyfold
