#include "counting/RunTexts.h"

#include "common/Codec1252.h"

namespace tallyfold {

std::vector<Entry> entriesFromTexts(const QStringList& texts)
{
    std::vector<Entry> entries;
    entries.reserve(size_t(texts.size()));
    for (const QString& text : texts) {
        Entry entry;
        if (std::optional<std::string> bytes = encode1252Exact(text))
            entry.bytes = std::move(*bytes);
        else
            entry.representable = false;
        // A lone surrogate has no UTF-8 form: such an entry occurs in no Unicode text.
        if (text.isValidUtf16())
            entry.utf8 = text.toUtf8().toStdString();
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace tallyfold
