#pragma once

#include "counting/CountRun.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tallyfold {

// The entries of a run as the engine counts them under match: each text as its 1252 bytes (a
// text with a character the code page lacks occurs nowhere in Windows-1252 text) and, where the
// options need it, as UTF-8.
std::vector<Entry> entriesFromTexts(const QStringList& texts, const MatchOptions& match = {});

// Whether a run should look for files that seem to be UTF-8 (RunOptions::noteUtf8): under the
// default encoding, an entry with a character outside ASCII is matched as Windows-1252 bytes,
// which such a file spells otherwise.
bool needsUtf8Note(const QStringList& texts, const MatchOptions& match);

// The text of a result row: the entry, or the file, " - " and the entry.
inline QString resultRowText(const QString& file, const QString& entry, bool withFileName)
{
    return withFileName ? file + QStringLiteral(" - ") + entry : entry;
}

} // namespace tallyfold
