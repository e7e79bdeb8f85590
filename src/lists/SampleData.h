#pragma once

#include <QString>
#include <QStringList>

namespace tallyfold {

// The key of the sample-file record, a build option.
QString scrambleKey();

// Per character: a = its 1252 code (63, "?", for a character outside the code page), b = the
// code of the next key character (cycling); v = a + b, less 255 when over 255. Same length as
// text. Throws Failure only for an empty key.
QString ScrambleText(const QString& text, const QString& key);
// The inverse: v = a - b, plus 255 when below 1. Never fails on any text.
QString UnscrambleText(const QString& text, const QString& key);

// The sample record of a program folder: programFolder + "/Samples/" + name for each file of
// the sample folder (sorted order), joined by "|". Paths that could not come back whole from
// the record (a character without a 1252 code, or a "|") are left out. Empty when the folder
// is missing or holds no file.
QString sampleRecord(const QString& programFolder);

// The paths of a stored (scrambled) record; none for an empty one.
QStringList samplePathsOfRecord(const QString& scrambled, const QString& key);

} // namespace tallyfold
