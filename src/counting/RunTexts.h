#pragma once

#include "counting/CountRun.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tallyfold {

// The entries of a run as the engine counts them: each text as its 1252 bytes (a text with a
// character the code page lacks occurs nowhere in Windows-1252 text) and as UTF-8.
std::vector<Entry> entriesFromTexts(const QStringList& texts);

// The text of a result row: the entry, or the file, " - " and the entry.
inline QString resultRowText(const QString& file, const QString& entry, bool withFileName)
{
    return withFileName ? file + QStringLiteral(" - ") + entry : entry;
}

} // namespace tallyfold
