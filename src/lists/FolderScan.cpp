#include "lists/FolderScan.h"

#include "common/ErrorReport.h"
#include "common/Paths.h"
#include "components/FileSystem.h"

#include <QCollator>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyfold {

namespace {

// A descriptor that is closed when it goes.
class Handle
{
public:
    explicit Handle(int fd = -1) : m_fd(fd) {}
    ~Handle()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Handle(Handle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Handle& operator=(Handle&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    int fd() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

// A folder's handle, for reaching what it holds by bare name (O_PATH: no read permission is
// needed, as for getting a folder object). Throws FsError.
Handle openFolder(const QByteArray& path)
{
    Handle folder(openPath(path.toStdString(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        throw FsError(errno);
    return folder;
}

QByteArray withSlash(QByteArray folder)
{
    if (!folder.endsWith('/'))
        folder += '/';
    return folder;
}

// A folder's path as the failures name it: without its trailing "/", except for the root.
QString folderText(const QByteArray& entry)
{
    QByteArray bare = entry;
    while (bare.size() > 1 && bare.endsWith('/'))
        bare.chop(1);
    return decodePath(bare);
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

// The attribute value of name inside an open folder (AT_FDCWD: name is a path).
int attributeValueAt(int folderFd, const char* name, bool hidden)
{
    struct stat own
    {
    };
    if (::fstatat(folderFd, name, &own, AT_SYMLINK_NOFOLLOW) != 0)
        throw FsError(errno);
    struct stat target = own;
    const bool isLink = S_ISLNK(own.st_mode);
    if (isLink && ::fstatat(folderFd, name, &target, 0) != 0)
        target = own; // a dangling link is only a link

    int value = hidden ? HiddenAttribute : 0;
    // Effective ids: whether this process could write it.
    if (isReadOnlyFile(target) || ::faccessat(folderFd, name, W_OK, AT_EACCESS) != 0)
        value |= ReadOnlyAttribute;
    if (S_ISDIR(target.st_mode))
        value |= DirectoryAttribute;
    else if (S_ISREG(target.st_mode))
        value |= ArchiveAttribute;
    if (isLink)
        value |= ReparsePointAttribute;
    return value;
}

// The attribute value of a path of any depth: looked at from its parent folder's handle.
int attributeValueOfPath(const QByteArray& path)
{
    QByteArray bare = path;
    while (bare.size() > 1 && bare.endsWith('/'))
        bare.chop(1);
    const qsizetype cut = bare.lastIndexOf('/');
    const QByteArray name = bare.mid(cut + 1);
    const bool hidden = name.startsWith('.');
    if (cut < 0 || name.isEmpty()) // a bare name, or the root
        return attributeValueAt(AT_FDCWD, bare.constData(), hidden);
    const Handle parent = openFolder(bare.left(cut + 1));
    return attributeValueAt(parent.fd(), name.constData(), hidden);
}

bool passesFolderTest(int folderFd, const char* name, bool hidden)
{
    return !isSkippedFolderValue(attributeValueAt(folderFd, name, hidden));
}

bool isAccessibleFileAt(int folderFd, const char* name)
{
    struct stat st
    {
    };
    return ::fstatat(folderFd, name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

using FolderId = std::pair<dev_t, ino_t>;

bool stopped(const std::atomic<bool>* stop)
{
    return stop && stop->load(std::memory_order_relaxed);
}

// A name as listed (bytes) and as the lists hold it (text).
struct Name
{
    std::string bytes;
    QString text;
};

std::vector<Name> namesOf(const std::vector<std::string>& listed)
{
    std::vector<Name> names;
    names.reserve(listed.size());
    for (const std::string& bytes : listed)
        names.push_back({bytes, decodePath(QByteArray::fromStdString(bytes))});
    return names;
}

void sortNames(std::vector<Name>& names)
{
    const NameOrder order;
    std::sort(names.begin(), names.end(),
              [&](const Name& a, const Name& b) { return order(a.text, b.text); });
}

// The accessible files of an open folder that match pattern, sorted. Throws FsError.
std::vector<Name> matchingFiles(int folderFd, const QString& pattern, const std::atomic<bool>* stop)
{
    std::vector<Name> names;
    for (Name& name : namesOf(listFolder(folderFd).files)) {
        // A large folder takes a while: closing the window ends it.
        if (stopped(stop))
            break;
        if (matchesWildcard(name.text, pattern) && isAccessibleFileAt(folderFd, name.bytes.c_str()))
            names.push_back(std::move(name));
    }
    sortNames(names);
    return names;
}

// Keeps what the scan meets, in order, and tells the caller at once.
class FailureLog
{
public:
    FailureLog(ScanResult& result, ScanFailureSink sink) : m_result(result), m_sink(std::move(sink)) {}

    void add(ScanFailure::Kind kind, int statement, const QString& path, const char* description)
    {
        ScanFailure failure{kind, statement, path, QString::fromLocal8Bit(description)};
        if (m_sink)
            m_sink(failure);
        m_result.failures.push_back(std::move(failure));
    }

private:
    ScanResult& m_result;
    ScanFailureSink m_sink;
};

// The walk, level by level from the chosen folder (with its trailing "/"). Every folder is
// opened from a handle, so no path is ever too long to follow.
QList<QByteArray> walkFolders(const QByteArray& chosen, const std::atomic<bool>* stop, FailureLog& log)
{
    QList<QByteArray> walked;
    std::set<FolderId> seen;
    QList<QByteArray> level{chosen};
    bool chosenLevel = true;
    while (!level.isEmpty() && !stopped(stop)) {
        QList<QByteArray> next;
        for (const QByteArray& entry : std::as_const(level)) {
            if (stopped(stop))
                break;
            // Not a folder, or out of reach: kept as given; its listing fails later and is reported.
            Handle folder(openPath(entry.toStdString(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!folder) {
                walked.append(entry);
                continue;
            }
            if (chosenLevel) {
                struct stat st
                {
                };
                if (::fstat(folder.fd(), &st) == 0)
                    seen.insert({st.st_dev, st.st_ino});
                // Deeper folders are tested as they are found. The chosen folder is always kept,
                // but failing the test stops its subfolders being listed (not at "/"). A value
                // that cannot be read is reported and is no reason to skip.
                if (entry != "/") {
                    try {
                        if (isSkippedFolderValue(attributeValueOfPath(entry))) {
                            walked.append(entry);
                            continue;
                        }
                    } catch (const FsError& e) {
                        log.add(ScanFailure::Walk, 116, folderText(entry), e.what());
                    }
                }
            }
            FolderContents contents;
            try {
                contents = listFolder(folder.fd());
            } catch (const FsError& e) {
                log.add(ScanFailure::FolderLeftOut, 118, folderText(entry), e.what());
                if (!dropsFolder(e.code()))
                    walked.append(entry);
                continue;
            }
            walked.append(entry);
            std::vector<Name> names = namesOf(contents.folders);
            sortNames(names);
            for (const Name& name : names) {
                if (HasRejectedCharacter(name.text))
                    continue;
                struct stat st
                {
                };
                if (::fstatat(folder.fd(), name.bytes.c_str(), &st, 0) == 0) {
                    if (!S_ISDIR(st.st_mode) || !seen.insert({st.st_dev, st.st_ino}).second)
                        continue; // no longer a folder, or a real folder already walked
                } else if (errno == ENOENT) {
                    continue; // gone since the listing
                }
                const QByteArray path = entry + QByteArray::fromStdString(name.bytes) + '/';
                try {
                    if (!passesFolderTest(folder.fd(), name.bytes.c_str(),
                                          name.text.startsWith(QLatin1Char('.'))))
                        continue;
                } catch (const FsError& e) {
                    // A test that fails is reported and counts as passed.
                    log.add(ScanFailure::Walk, 158, folderText(path), e.what());
                }
                next.append(path);
            }
        }
        level = std::move(next);
        chosenLevel = false;
    }
    return walked;
}

} // namespace

int attributeValue(const QString& path)
{
    return attributeValueOfPath(encodePath(path));
}

bool IsAccessibleFile(const QString& path)
{
    const Handle file(openPath(encodePath(path).toStdString(), O_PATH | O_CLOEXEC));
    struct stat st
    {
    };
    return file && ::fstat(file.fd(), &st) == 0 && S_ISREG(st.st_mode);
}

bool matchesWildcard(const QString& name, const QString& pattern)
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

NameOrder::NameOrder()
{
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

bool NameOrder::operator()(const QString& a, const QString& b) const
{
    const int order = m_collator.compare(a, b);
    return order != 0 ? order < 0 : a < b;
}

void sortNames(QStringList& names)
{
    std::sort(names.begin(), names.end(), NameOrder());
}

QStringList ListFilesInFolder(const QString& folder, const QString& pattern, const std::atomic<bool>* stop)
{
    const Handle dir = openFolder(withSlash(encodePath(folder)));
    QStringList names;
    for (const Name& name : matchingFiles(dir.fd(), pattern, stop))
        names.append(name.text);
    return names;
}

QStringList GetSubDirectories(const QString& folder, const std::atomic<bool>* stop)
{
    ScanResult ignored;
    FailureLog log(ignored, {});
    QStringList folders;
    for (const QByteArray& entry : walkFolders(withSlash(encodePath(folder)), stop, log))
        folders.append(decodePath(entry));
    return folders;
}

QString folderWalkLocation()
{
    return moduleLocation("AddFolder", "GetSubDirectories2016", "MorvikTitle");
}

ScanResult runFolderScan(const QString& folder, const QString& extensionAnswer, const std::atomic<bool>* stop,
                         const ScanFailureSink& onFailure)
{
    ScanResult result;
    FailureLog log(result, onFailure);
    const QList<QByteArray> folders = walkFolders(withSlash(encodePath(folder)), stop, log);
    const QString pattern = QStringLiteral("*.") + extensionAnswer;
    for (const QByteArray& entry : folders) {
        if (stopped(stop))
            break;
        Handle dir;
        std::vector<Name> names;
        try {
            dir = openFolder(entry);
            names = matchingFiles(dir.fd(), pattern, stop);
        } catch (const std::exception& e) {
            log.add(ScanFailure::Command, 120, folderText(entry), e.what());
            continue; // no names of an earlier folder are carried over to this one
        }
        if (stopped(stop))
            break; // the folder's names may be only part of them
        const QString folderPath = decodePath(entry);
        for (const Name& name : names) {
            if (name.text.startsWith(QLatin1Char('~')))
                continue;
            // The listing kept only accessible files: no second test.
            const QString path = CollapseBackslashes(folderPath + name.text);
            int value = 0;
            try {
                value =
                    attributeValueAt(dir.fd(), name.bytes.c_str(), name.text.startsWith(QLatin1Char('.')));
            } catch (const std::exception& e) {
                log.add(ScanFailure::Command, 128, path, e.what());
            }
            if (value != HiddenAttribute + ArchiveAttribute)
                result.paths.append(path);
        }
    }
    return result;
}

} // namespace tallyfold
