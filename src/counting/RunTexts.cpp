#include "counting/RunTexts.h"

#include "common/Codec1252.h"

namespace tallyfold {

std::vector<Entry> entriesFromTexts(const QStringList& texts)
{
    std::vector<Entry> entries;
    entries.reserve(size_t(texts.size()));
    for (const QString& text : texts) {
        std::optional<std::string> bytes = encode1252Exact(text);
        entries.push_back(bytes ? Entry{std::move(*bytes), true} : Entry{{}, false});
    }
    return entries;
}

} // namespace tallyfold
