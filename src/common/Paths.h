#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tallyfold {

// File names are bytes; the lists hold texts. A path's bytes become a text by UTF-8 where they
// are valid, and each byte that is not part of valid UTF-8 becomes the lone surrogate
// U+DC00 + byte, which no valid text holds, so encodePath(decodePath(b)) == b for any bytes.
QString decodePath(const QByteArray& bytes);
QByteArray encodePath(const QString& path);
// The path as a person reads it: each byte that was not UTF-8 shown as U+FFFD.
QString pathForDisplay(const QString& path);

// A list cell as a person reads it: pathForDisplay, and each control character (C0 and DEL) as its
// visible symbol (U+2400..U+2421), so that a line feed or tab in a name cannot hide or shift the
// rest of its row.
QString cellForDisplay(const QString& text);

// Qt names files by QFile::decodeName, which shows each byte that is not UTF-8 as U+FFFD, so a
// name a file dialog gives back may not open. Returns the reversible form of the name on disk
// that Qt showed as qtName: a component that does not exist as given is looked up among its
// folder's entries by Qt's decoding, and the one entry shown so is taken; none or several keep
// the given text, as does the rest of the path after it. A name that exists costs one lstat.
QString pathFromQtName(const QString& qtName);
// The longest leading part of a path that Qt can name: it ends before the first component
// holding a byte that is not UTF-8, so a dialog can be started there.
QString qtNameablePart(const QString& path);

// True when the path's modification time can be read (folders included); never fails.
bool FileExists(const QString& path);

// The text after the last "/"; the whole path when it holds none; empty when it ends in "/".
QString FileNameOfPath(const QString& path);

// True when the path names a folder (links to folders included); never fails.
bool IsFolder(const QString& path);

// Removes the doubled separators that joining a folder and a name leaves: every run of "/"
// becomes one, so a leading "/" is never doubled.
QString CollapseBackslashes(const QString& path);

// True when some text equals the given one exactly (case-sensitive).
bool ListHoldsText(const QStringList& texts, const QString& text);

} // namespace tallyfold
