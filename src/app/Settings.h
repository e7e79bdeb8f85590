#pragma once

#include "counting/MatchOptions.h"

#include <QString>

namespace tallyfold {

// The per-user settings: organization "Quarnwick", application and section "Tallyfold", an INI
// file in the user's configuration folder. Every value is read when needed and written at once;
// nothing is cached and nothing is written at exit.
namespace Settings {

// Every stored value, named once. The key's text in the file and its default live in one table
// in Settings.cpp; a new setting joins the enum and the table.
enum class Key {
    Snapshot,   // the scrambled record of the sample files
    Check1,     // 0 clear, 1 ticked, 2 greyed
    Option1,    // True/False
    Option2,    // True/False
    Extension,  // the last extension answer of the folder scan
    LastFolder, // the last folder scanned
    // The window's layout, kept as the user leaves it; none of them changes what a command does.
    WindowGeometry,   // size, place and maximised state (Qt's geometry bytes, base64)
    ColumnSplitter,   // the split between the left and right columns (Qt's splitter state, base64)
    ListSplitter,     // the split between the file list and the entry list (the same form)
    ListView1Columns, // column widths in twips at the list's original size, comma-separated
    ListView2Columns,
    ListView3Columns,
    // The matching options, which change what a count counts.
    Encoding,   // how files are read as text: "Windows-1252", "UTF-8" or "Automatic"
    IgnoreCase, // True/False
    WholeWords, // True/False
};

// The key as the file spells it.
QString keyName(Key key);
// The stored text, or the key's default when there is none.
QString read(Key key);
// Throws Failure with the operating system's reason when the value does not reach the file.
void write(Key key, const QString& value);
// The file that holds them, as a person reads its path.
QString filePath();

// Conversions of stored texts; a text that does not convert throws Failure("Type mismatch").
int toInteger(const QString& value);
bool toTruth(const QString& value); // True/False in any letter case, or a number (non-zero = true)
inline QString fromTruth(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// The stored text of an encoding, as its menu item names it, and back; a text that names none
// is the default, Windows-1252.
QString fromEncoding(TextEncoding encoding);
TextEncoding toEncoding(const QString& value);

// The matching options as stored (Encoding, IgnoreCase, WholeWords). A value that does not read
// is its default, so a damaged file never keeps a count from starting.
MatchOptions matchOptions();

} // namespace Settings
} // namespace tallyfold
