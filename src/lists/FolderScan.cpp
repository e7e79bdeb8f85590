#include "lists/FolderScan.h"

#include "common/Paths.h"
#include "components/FileSystem.h"

#include <QCollator>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyfold {

namespace {

std::string nativePath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString withSlash(const QString& folder)
{
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Folders whose contents vanished or may not be read are dropped from the walk; any other
// failure keeps the folder (its files are still looked at).
bool dropsFolder(int code)
{
    return code == EACCES || code == EPERM || code == ENOENT || code == ENOTDIR;
}

// The two values the walk never enters: directory+system+hidden, and the same on a link.
bool isSkippedFolderValue(int value)
{
    return value == 22 || value == 1046;
}

bool passesFolderTest(const QString& entry)
{
    try {
        return !isSkippedFolderValue(AttributeValue(entry));
    } catch (const FsError&) {
        return true; // a value that cannot be read is no reason to skip
    }
}

using FolderId = std::pair<dev_t, ino_t>;

bool folderId(const QString& path, FolderId& id)
{
    struct stat st
    {
    };
    if (::stat(nativePath(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

bool stopped(const std::atomic<bool>* stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

} // namespace

int AttributeValue(const QString& path)
{
    const std::string native = nativePath(path);
    struct stat own
    {
    };
    if (::lstat(native.c_str(), &own) != 0)
        throw FsError(errno);
    struct stat target = own;
    const bool isLink = S_ISLNK(own.st_mode);
    if (isLink && ::stat(native.c_str(), &target) != 0)
        target = own; // a dangling link is only a link

    int value = 0;
    QString bare = path;
    while (bare.size() > 1 && bare.endsWith(QLatin1Char('/')))
        bare.chop(1);
    if (FileNameOfPath(bare).startsWith(QLatin1Char('.')))
        value |= HiddenAttribute;
    if (isReadOnlyFile(target) || ::access(native.c_str(), W_OK) != 0)
        value |= ReadOnlyAttribute;
    if (S_ISDIR(target.st_mode))
        value |= DirectoryAttribute;
    else if (S_ISREG(target.st_mode))
        value |= ArchiveAttribute;
    if (isLink)
        value |= ReparsePointAttribute;
    return value;
}

bool IsAccessibleFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const std::string native = nativePath(path);
    struct stat st
    {
    };
    if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // O_NONBLOCK as well: the file may have been replaced by a FIFO since the stat.
    const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat opened
    {
    };
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    ::close(fd);
    return regular;
}

bool MatchesWildcard(const QString& name, const QString& pattern)
{
    if (pattern == QLatin1String("*.*"))
        return true;
    const QList<uint> s = name.toCaseFolded().toUcs4();
    const QList<uint> p = pattern.toCaseFolded().toUcs4();
    qsizetype i = 0, j = 0, starAt = -1, resumeAt = 0;
    while (i < s.size()) {
        if (j < p.size() && (p[j] == '?' || (p[j] != '*' && p[j] == s[i]))) {
            ++i;
            ++j;
        } else if (j < p.size() && p[j] == '*') {
            starAt = j++;
            resumeAt = i;
        } else if (starAt >= 0) {
            j = starAt + 1;
            i = ++resumeAt;
        } else {
            return false;
        }
    }
    while (j < p.size() && p[j] == '*')
        ++j;
    return j == p.size();
}

bool HasRejectedCharacter(const QString& name)
{
    const QList<uint> codes = name.toUcs4();
    return std::any_of(codes.begin(), codes.end(), [](uint c) { return c < 32 || (c >= 127 && c <= 159); });
}

void SortNames(QStringList& names)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        const int order = collator.compare(a, b);
        return order != 0 ? order < 0 : a < b;
    });
}

QStringList ListFilesInFolder(const QString& folder, const QString& pattern, const std::atomic<bool>* stop)
{
    const QString dir = withSlash(folder);
    const FolderContents contents = listFolder(nativePath(dir));
    QStringList names;
    for (const std::string& file : contents.files) {
        // Every file is opened once, so a large folder takes a while: closing the window ends it.
        if (stopped(stop))
            break;
        const QString name = QFile::decodeName(QByteArray::fromStdString(file));
        if (MatchesWildcard(name, pattern) && IsAccessibleFile(dir + name))
            names.append(name);
    }
    SortNames(names);
    return names;
}

QStringList GetSubDirectories(const QString& folder, const std::atomic<bool>* stop)
{
    QStringList walked;
    std::set<FolderId> seen;
    QStringList level{withSlash(folder)};
    FolderId rootId;
    if (folderId(level.front(), rootId))
        seen.insert(rootId);

    bool chosenLevel = true;
    while (!level.isEmpty() && !stopped(stop)) {
        QStringList next;
        for (const QString& entry : std::as_const(level)) {
            if (stopped(stop))
                break;
            if (!IsFolder(entry)) {
                walked.append(entry); // kept as given; its listing fails later and is reported
                continue;
            }
            // Deeper folders were tested before they joined their level. The chosen folder is
            // always kept, but failing the test stops its subfolders being listed (not at "/").
            if (chosenLevel && entry != QLatin1String("/") && !passesFolderTest(entry)) {
                walked.append(entry);
                continue;
            }
            FolderContents contents;
            try {
                contents = listFolder(nativePath(entry));
            } catch (const FsError& e) {
                if (!dropsFolder(e.code()))
                    walked.append(entry);
                continue;
            }
            walked.append(entry);
            QStringList names;
            for (const std::string& sub : contents.folders)
                names.append(QFile::decodeName(QByteArray::fromStdString(sub)));
            SortNames(names);
            for (const QString& name : std::as_const(names)) {
                if (HasRejectedCharacter(name))
                    continue;
                const QString path = entry + name + QLatin1Char('/');
                FolderId id;
                if (!folderId(path, id) || !seen.insert(id).second)
                    continue; // gone, not a folder, or a real folder already walked
                if (passesFolderTest(path))
                    next.append(path);
            }
        }
        level = std::move(next);
        chosenLevel = false;
    }
    return walked;
}

ScanResult runFolderScan(const QString& folder, const QString& extensionAnswer, const std::atomic<bool>* stop)
{
    ScanResult result;
    const QStringList folders = GetSubDirectories(folder, stop);
    const QString pattern = QStringLiteral("*.") + extensionAnswer;
    for (const QString& entry : folders) {
        if (stopped(stop))
            break;
        QStringList names;
        try {
            names = ListFilesInFolder(entry, pattern, stop);
        } catch (const std::exception& e) {
            result.failures.push_back({120, QString::fromLocal8Bit(e.what())});
            continue; // no names of an earlier folder are carried over to this one
        }
        if (stopped(stop))
            break; // the folder's names may be only part of them
        for (const QString& name : std::as_const(names)) {
            if (name.startsWith(QLatin1Char('~')))
                continue;
            // The listing kept only accessible files: no second open.
            const QString path = CollapseBackslashes(entry + name);
            int value = 0;
            try {
                value = AttributeValue(path);
            } catch (const std::exception& e) {
                result.failures.push_back({128, QString::fromLocal8Bit(e.what())});
            }
            if (value != HiddenAttribute + ArchiveAttribute)
                result.paths.append(path);
        }
    }
    return result;
}

} // namespace tallyfold
