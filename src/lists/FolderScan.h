#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <vector>

namespace tallyfold {

// Attribute bits as the folder scan compares them. On Linux: hidden = the name begins with
// "."; read-only = the file may not be written; archive = a regular file; reparse point = a
// symbolic link; there is no system bit.
enum Attribute {
    ReadOnlyAttribute = 1,
    HiddenAttribute = 2,
    SystemAttribute = 4,
    DirectoryAttribute = 16,
    ArchiveAttribute = 32,
    ReparsePointAttribute = 1024,
};

// The attribute value of a path; throws FsError when it cannot be read.
int AttributeValue(const QString& path);

// True only for a regular file that opens for reading. Never blocks (a FIFO or a device is
// refused before any open) and never fails.
bool IsAccessibleFile(const QString& path);

// Case-insensitive wildcard match: "*" any run, "?" one character. "*.*" matches every name,
// with or without a dot.
bool MatchesWildcard(const QString& name, const QString& pattern);

// True when a folder name holds a control character (below 32, or 127 to 159).
bool HasRejectedCharacter(const QString& name);

// Orders names case-insensitively, ties broken by exact comparison, so the order is total.
void SortNames(QStringList& names);

// The bare names of the accessible files of folder that match pattern, in sorted order.
// Throws FsError when the folder cannot be listed. Once stop (when given) is set, the listing
// ends early and holds only part of the folder's names.
QStringList ListFilesInFolder(const QString& folder, const QString& pattern,
                              const std::atomic<bool>* stop = nullptr);

// The folder and all folders below it, breadth-first: the folder, then its subfolders, then
// theirs grouped by parent, and so on; each ends with "/". Links to folders are followed, but
// each real folder is walked once. A folder whose contents cannot be read is left out.
QStringList GetSubDirectories(const QString& folder, const std::atomic<bool>* stop = nullptr);

// A numbered step of the scan that failed, to be reported by the command.
struct ScanFailure
{
    int statement;
    QString description;
};

struct ScanResult
{
    QStringList paths;
    std::vector<ScanFailure> failures;
};

// The paths "Add All File(s) In Folder" appends for this folder and extension answer, in walk
// order, with the failures met on the way. Needs no event loop; stop (when given) ends the
// work early.
ScanResult runFolderScan(const QString& folder, const QString& extensionAnswer,
                         const std::atomic<bool>* stop = nullptr);

} // namespace tallyfold
