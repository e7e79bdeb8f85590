#pragma once

#include <QString>
#include <QStringList>

namespace tallyfold {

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
