#pragma once

#include <QCollator>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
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

// Paths here are texts in the reversible form of common/Paths.h: a name that is not UTF-8 keeps
// its bytes, and every path is opened through encodePath, at any depth.

// The attribute value of a path; throws FsError when it cannot be read.
int attributeValue(const QString& path);

// True when the path leads to a regular file, as opening it without access rights would tell:
// the folders on the way must be searchable, the file itself need not be readable (the count
// reports a file it cannot read). Never blocks (nothing is opened for reading), never fails.
bool IsAccessibleFile(const QString& path);

// Case-insensitive wildcard match: "*" any run, "?" one character. "*.*" matches every name,
// with or without a dot. A byte that is not UTF-8 counts as one character.
bool matchesWildcard(const QString& name, const QString& pattern);

// True when a folder name holds a control character (below 32, or 127 to 159). A byte that is
// not UTF-8 is no character of any kind, so it never rejects a name.
bool HasRejectedCharacter(const QString& name);

// The order of sortNames: case-insensitive collation, ties broken by exact comparison, so the
// order is total. Other texts shown "in the folder scan's order" are sorted by it too.
class NameOrder
{
public:
    NameOrder();
    bool operator()(const QString& a, const QString& b) const;

private:
    QCollator m_collator;
};

// Orders names by NameOrder.
void sortNames(QStringList& names);

// The bare names of the accessible files of folder that match pattern, in sorted order.
// Throws FsError when the folder cannot be listed. Once stop (when given) is set, the listing
// ends early and holds only part of the folder's names.
QStringList ListFilesInFolder(const QString& folder, const QString& pattern,
                              const std::atomic<bool>* stop = nullptr);

// The folder and all folders below it, breadth-first: the folder, then its subfolders, then
// theirs grouped by parent, and so on; each ends with "/". Links to folders are followed, but
// each real folder is walked once. A folder whose contents cannot be read is left out.
QStringList GetSubDirectories(const QString& folder, const std::atomic<bool>* stop = nullptr);

// The location the walk's own failures are reported under.
QString folderWalkLocation();

// Something a scan met on its way; they come in the order the scan met them.
struct ScanFailure
{
    enum Kind {
        Walk,          // a step of the walk failed: reported under folderWalkLocation()
        Command,       // a step of the command's file loop failed: reported under the command's
        FolderLeftOut, // a folder could not be listed: it is left out with everything below it
                       // (its own files too, when it may not be read)
    };
    Kind kind;
    int statement;
    QString path;        // the folder or file concerned (a folder without its trailing "/")
    QString description; // the operating system's reason
};

struct ScanResult
{
    QStringList paths;
    std::vector<ScanFailure> failures;
};

// Told of each failure on the scanning thread, as the scan meets it.
using ScanFailureSink = std::function<void(const ScanFailure&)>;

// The paths "Add All File(s) In Folder" appends for this folder and extension answer, in walk
// order, with the failures met on the way (also handed to onFailure, when given, at once).
// Needs no event loop; stop (when given) ends the work early.
ScanResult runFolderScan(const QString& folder, const QString& extensionAnswer,
                         const std::atomic<bool>* stop = nullptr, const ScanFailureSink& onFailure = {});

} // namespace tallyfold
