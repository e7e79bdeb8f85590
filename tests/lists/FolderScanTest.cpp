/*
 * Tests the folder scan behind file lists: the breadth-first walk (runFolderScan,
 * GetSubDirectories), the one-folder listing, wildcard matching, the attribute values given to
 * names on Linux, the accessible-file check, folder-name rejection and name sorting. A shared
 * fixture builds one tree holding awkward names, a FIFO, a read-only dot-file, folders with
 * control characters and three symbolic links, and several tests compare the scan's rows with that
 * tree in exact order. Other tests make their own temporary folders for permissions, names that
 * are not UTF-8, paths longer than PATH_MAX and a vanished folder. Failures are checked both in
 * ScanResult.failures and through the callback runFolderScan is given.
 */
#include "lists/FolderScan.h"
#include "common/Paths.h"
#include "components/FileSystem.h"
#include "support/FileAccess.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tallyfold;

// Readable paths in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
// gtest finds these overloads when an EXPECT_EQ on QString or QStringList fails, and prints each
// path on its own line so the differing row is easy to spot.
inline void PrintTo(const QStringList& texts, std::ostream* os)
{
    *os << '{';
    for (const QString& text : texts)
        *os << "\n  \"" << text.toStdString() << '"';
    *os << " }";
}

namespace {

std::string native(const QString& path)
{
    // The POSIX calls below (symlink, chmod, mkfifo) take the path as the file system's bytes, not
    // as a QString.
    return QFile::encodeName(path).toStdString();
}

void makeFile(const QString& path, const QByteArray& bytes = "x")
{
    // The default content "x" keeps every file non-empty unless a test passes empty bytes, as
    // empty.txt does.
    writeTestFile(path, bytes);
}

void makeFolder(const QString& path)
{
    // An ASSERT inside a void helper returns only from the helper, so the calling test goes on
    // after a failed mkpath.
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

void makeLink(const QString& target, const QString& link)
{
    // The target is stored as given, so a relative target such as ".." resolves from the folder
    // that holds the link.
    ASSERT_EQ(::symlink(native(target).c_str(), native(link).c_str()), 0);
}

// A tree with everything the walk and the file tests must tell apart:
//   root/  .ro.txt (read-only dot-file)  a.txt  B.TXT  c’s.txt  dŒuvre.txt  e?.txt  fnodot
//          notes.txt.bak  .hidden.txt  ~temp.txt  pipe.txt (a FIFO)
//   root/.dotdir/i.txt   root/qŒ’?dir/j.txt   root/sub/g.txt   root/sub/deep/h.TxT
//   root/bad<U+0001>dir/k.txt and root/bad<U+0085>dir/k.txt (control characters)
//   root/sub/up -> root (a loop), root/loop -> root, root/zlink -> outside/ holding l.txt
class ListsScanTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // root and outside are siblings in the temporary folder: zlink's "../outside" leaves root,
        // while loop and sub/up lead back into it.
        root = m_dir.filePath(QStringLiteral("root"));
        const QString outside = m_dir.filePath(QStringLiteral("outside"));
        for (const char* folder : {"", "/.dotdir", "/qŒ’?dir", "/sub/deep", "/bad\001dir", "/bad\u0085dir"})
            makeFolder(root + QString::fromUtf8(folder));
        makeFolder(outside);
        for (const char* file :
             {"/a.txt", "/B.TXT", "/c’s.txt", "/dŒuvre.txt", "/e?.txt", "/fnodot", "/notes.txt.bak",
              "/.hidden.txt", "/~temp.txt", "/.dotdir/i.txt", "/qŒ’?dir/j.txt", "/sub/g.txt",
              "/sub/deep/h.TxT", "/bad\001dir/k.txt", "/bad\u0085dir/k.txt"})
            makeFile(root + QString::fromUtf8(file));
        makeFile(root + QStringLiteral("/.ro.txt"));
        // Read-only yet still expected in every listing; AttributeValuesOnLinux shows read-only
        // adding 1 to a file's value.
        ASSERT_EQ(::chmod(native(root + QStringLiteral("/.ro.txt")).c_str(), 0444), 0);
        // The FIFO's name matches "*.txt", so only its file type can keep it out of the rows.
        ASSERT_EQ(::mkfifo(native(root + QStringLiteral("/pipe.txt")).c_str(), 0644), 0);
        makeFile(outside + QStringLiteral("/l.txt"));
        makeLink(root, root + QStringLiteral("/loop"));
        // Resolved from root/sub, ".." is root itself: a second loop, reached one level down.
        makeLink(QStringLiteral(".."), root + QStringLiteral("/sub/up"));
        makeLink(QStringLiteral("../outside"), root + QStringLiteral("/zlink"));
    }

    // An empty relative name gives root followed by "/", which is how GetSubDirectories names the
    // chosen folder; its folder rows end in a slash.
    QStringList rows(const QStringList& relative) const
    {
        QStringList paths;
        for (const QString& r : relative)
            paths.append(root + QLatin1Char('/') + r);
        return paths;
    }

    QTemporaryDir m_dir;
    QString root;
};

} // namespace

TEST_F(ListsScanTree, EveryFileInWalkOrder)
{
    // Root's own files come first, then those of .dotdir, qŒ’?dir, sub and zlink, then sub/deep.
    // .hidden.txt and ~temp.txt are left out while the read-only .ro.txt stays. The FIFO, the
    // control-character folders and both loops add nothing, and outside's l.txt appears once,
    // through zlink.
    EXPECT_EQ(runFolderScan(root, QStringLiteral("*")).paths,
              rows({".ro.txt", "a.txt", "B.TXT", "c’s.txt", "dŒuvre.txt", "e?.txt", "fnodot", "notes.txt.bak",
                    ".dotdir/i.txt", "qŒ’?dir/j.txt", "sub/g.txt", "zlink/l.txt", "sub/deep/h.TxT"}));
}

TEST_F(ListsScanTree, ExtensionMatchesInAnyLetterCase)
{
    // The answer "txt" is compared as an extension in any case, so B.TXT and h.TxT match while
    // fnodot and notes.txt.bak do not.
    EXPECT_EQ(runFolderScan(root, QStringLiteral("txt")).paths,
              rows({".ro.txt", "a.txt", "B.TXT", "c’s.txt", "dŒuvre.txt", "e?.txt", ".dotdir/i.txt",
                    "qŒ’?dir/j.txt", "sub/g.txt", "zlink/l.txt", "sub/deep/h.TxT"}));
}

TEST_F(ListsScanTree, AnswerBeginningWithAPointMatchesNothing)
{
    // Matching nothing is not an error: the failures list stays empty as well.
    const ScanResult result = runFolderScan(root, QStringLiteral(".txt"));
    EXPECT_TRUE(result.paths.isEmpty());
    EXPECT_TRUE(result.failures.empty());
}

TEST_F(ListsScanTree, WalkIsBreadthFirstAndVisitsEachRealFolderOnce)
{
    // The loop and sub/up lead back to root, which is listed only once, as the first row. The
    // folders with control characters are absent, and zlink is listed under its own name.
    EXPECT_EQ(GetSubDirectories(root), rows({"", ".dotdir/", "qŒ’?dir/", "sub/", "zlink/", "sub/deep/"}));
}

TEST_F(ListsScanTree, ChosenFolderMayEndInASlash)
{
    // The rows come out with a single slash between folder and name, just as when the folder is
    // given without its final slash.
    EXPECT_EQ(runFolderScan(root + QStringLiteral("/sub/deep/"), QStringLiteral("txt")).paths,
              rows({"sub/deep/h.TxT"}));
}

TEST_F(ListsScanTree, StoppedScanEndsEarly)
{
    // The stop flag is already set before the scan starts, so not even root's own files are
    // returned.
    const std::atomic<bool> stop{true};
    EXPECT_TRUE(runFolderScan(root, QStringLiteral("*"), &stop).paths.isEmpty());
}

TEST_F(ListsScanTree, FolderListingHoldsTheAccessibleMatchingFilesAndEndsOnStop)
{
    // Neither the FIFO nor the folders are listed; the caller drops the "~" and hidden names.
    QStringList names = ListFilesInFolder(root, QStringLiteral("*.txt"));
    // Both sides are sorted because the listing's order is not checked here. Unlike the walk
    // above, the listing keeps .hidden.txt and ~temp.txt.
    names.sort();
    QStringList expected{".hidden.txt", ".ro.txt",    "a.txt",  "B.TXT",
                         "c’s.txt",     "dŒuvre.txt", "e?.txt", "~temp.txt"};
    expected.sort();
    EXPECT_EQ(names, expected);

    const std::atomic<bool> stop{true};
    // Stopped from the start, the listing returns nothing.
    EXPECT_TRUE(ListFilesInFolder(root, QStringLiteral("*.txt"), &stop).isEmpty());
}

// As an ordinary user: a folder that may not be read (mode 0) and one that may be read but not
// searched (0444) are left out with their files and named, in walk order, as the walk meets
// them; a file that may not be read is listed (the count reports it).
TEST(ListsFolderScan, FoldersThatCannotBeListedAreNamedAsTheWalkMeetsThem)
{
    QTemporaryDir dir;
    const auto at = [&](const char* name) { return dir.filePath(QString::fromUtf8(name)); };
    for (const char* folder : {"open/locked", "open/sub/names-only", "open/z"})
        makeFolder(at(folder));
    ASSERT_EQ(::chmod(native(at("open/z")).c_str(), 0777), 0); // written while the scan runs
    for (const char* file : {"open/a.txt", "open/secret.txt", "open/locked/b.txt",
                             "open/sub/names-only/c.txt", "open/sub/d.txt", "open/z/e.txt"})
        makeFile(at(file));
    ASSERT_EQ(::chmod(native(dir.path()).c_str(), 0755), 0);
    // With mode 0, secret.txt still appears in the expected rows below.
    ASSERT_EQ(::chmod(native(at("open/secret.txt")).c_str(), 0), 0);
    ASSERT_EQ(::chmod(native(at("open/locked")).c_str(), 0), 0);
    ASSERT_EQ(::chmod(native(at("open/sub/names-only")).c_str(), 0444), 0);

    ScanResult inside, chosen;
    std::vector<ScanFailure> told;
    {
        const OrdinaryUserFiles asUser;
        // At depth one the folders are locked, sub and z; locked is reported first, before z has
        // been listed, so late.txt, made in the callback, is found at the end of the walk.
        inside = runFolderScan(at("open"), QStringLiteral("*"), nullptr, [&](const ScanFailure& f) {
            told.push_back(f);
            // Told while the walk goes on: a file made now, in a folder not yet listed, is found.
            if (told.size() == 1)
                makeFile(at("open/z/late.txt"));
        });
        // Here the chosen folder is the unreadable one, so the failure concerns the starting point
        // itself.
        chosen = runFolderScan(at("open/locked"), QStringLiteral("*"));
    }
    EXPECT_EQ(inside.paths, (QStringList{at("open/a.txt"), at("open/secret.txt"), at("open/sub/d.txt"),
                                         at("open/z/e.txt"), at("open/z/late.txt")}));
    // The two failures come in walk order: locked at depth one, then names-only at depth two.
    ASSERT_EQ(inside.failures.size(), 2u);
    const QString folders[] = {at("open/locked"), at("open/sub/names-only")};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(inside.failures[i].kind, ScanFailure::FolderLeftOut);
        EXPECT_EQ(inside.failures[i].path, folders[i]);
        EXPECT_EQ(inside.failures[i].description, QStringLiteral("Permission denied"));
        ASSERT_EQ(told.size(), 2u);
        EXPECT_EQ(told[i].path, folders[i]);
    }
    // The chosen folder itself: no rows, and said.
    EXPECT_TRUE(chosen.paths.isEmpty());
    ASSERT_EQ(chosen.failures.size(), 1u);
    EXPECT_EQ(chosen.failures[0].kind, ScanFailure::FolderLeftOut);
    EXPECT_EQ(chosen.failures[0].path, at("open/locked"));
    EXPECT_EQ(chosen.failures[0].description, QStringLiteral("Permission denied"));
    ::chmod(native(at("open/locked")).c_str(), 0755);
    ::chmod(native(at("open/sub/names-only")).c_str(), 0755);
}

TEST(ListsFolderScan, VanishedChosenFolderIsReportedAtTheListing)
{
    QTemporaryDir dir;
    // A chosen folder that does not exist gives a Command failure rather than FolderLeftOut, with
    // the path and the system's message.
    const ScanResult result = runFolderScan(dir.filePath(QStringLiteral("gone")), QStringLiteral("*"));
    EXPECT_TRUE(result.paths.isEmpty());
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].kind, ScanFailure::Command);
    EXPECT_EQ(result.failures[0].statement, 120);
    EXPECT_EQ(result.failures[0].path, dir.filePath(QStringLiteral("gone")));
    EXPECT_EQ(result.failures[0].description, QStringLiteral("No such file or directory"));
    EXPECT_EQ(folderWalkLocation(), QStringLiteral("MorvikTitle2021/08/31.AddFolder.GetSubDirectories2016"));
}

// Names from an old archive: Latin-1 bytes that are not UTF-8, in files and in folders.
TEST(ListsFolderScan, NamesThatAreNotUtf8AreListedWithTheirBytes)
{
    QTemporaryDir dir;
    // The paths stay as raw bytes because the Latin-1 names cannot be made or removed through
    // QString paths. The guard removes the tree by those bytes.
    const QByteArray root = QFile::encodeName(dir.path()) + "/root";
    const auto removed =
        qScopeGuard([&] { removeTreeAt(AT_FDCWD, root.constData()); }); // Qt cannot name them
    for (const QByteArray& folder : {root, root + "/d\xe9j\xe0",
                                     root + "/\x85"
                                            "dir"})
        ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    for (const QByteArray& file : {QByteArray("/caf\xe9.txt"), QByteArray("/cafe.txt"),
                                   QByteArray("/.\xff.txt"), QByteArray("/d\xe9j\xe0/x.txt"),
                                   QByteArray("/\x85"
                                              "dir/y.txt")}) {
        const int fd = ::open((root + file).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // decodePath and encodePath carry the raw name bytes through QString and back. The answer
    // "TXT" still matches the lower-case ".txt" names.
    const ScanResult result = runFolderScan(decodePath(root), QStringLiteral("TXT"));
    QList<QByteArray> bytes;
    for (const QString& row : result.paths) {
        bytes.append(encodePath(row));
        EXPECT_TRUE(IsAccessibleFile(row));
        EXPECT_EQ(attributeValue(row), ArchiveAttribute);
    }
    // The hidden .\xff.txt has the value 34 and is not added; the rest keep their bytes.
    ASSERT_EQ(bytes.size(), 4);
    // Root's two files and the two files of the subfolders are compared as sets, one set per
    // depth, so only the depth order is pinned here.
    EXPECT_EQ((QSet<QByteArray>{bytes[0], bytes[1]}),
              (QSet<QByteArray>{root + "/caf\xe9.txt", root + "/cafe.txt"}));
    EXPECT_EQ((QSet<QByteArray>{bytes[2], bytes[3]}),
              (QSet<QByteArray>{root + "/d\xe9j\xe0/x.txt", root + "/\x85"
                                                                   "dir/y.txt"}));
    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(attributeValue(decodePath(root + "/.\xff.txt")), HiddenAttribute + ArchiveAttribute);
    // "caf?.txt" matches both cafe.txt and the Latin-1 name, since a byte that is not UTF-8 counts
    // as one character.
    EXPECT_EQ(ListFilesInFolder(decodePath(root), QStringLiteral("caf?.txt")).size(), 2);
}

TEST(ListsFolderScan, WalkHasNoDepthLimit)
{
    QTemporaryDir dir;
    makeFile(dir.filePath(QStringLiteral("top.txt")));
    // Forty folders with 120-character names make a path of about 40 × 121 bytes, which the next
    // line checks is over PATH_MAX.
    const DeepFolders deep(native(dir.path()), 40, std::string(120, 'd'));
    ASSERT_TRUE(deep.made());
    ASSERT_GT(deep.deepest().size(), size_t(PATH_MAX));
    ASSERT_TRUE(deep.put("bottom.txt", "x"));
    const ScanResult result = runFolderScan(dir.path(), QStringLiteral("txt"));
    const QString bottom = QString::fromStdString(deep.deepest() + "/bottom.txt");
    EXPECT_EQ(result.paths, (QStringList{dir.filePath(QStringLiteral("top.txt")), bottom}));
    EXPECT_TRUE(result.failures.empty());
    // Forty-one rows: the chosen folder plus one for each of the forty levels.
    EXPECT_EQ(GetSubDirectories(dir.path()).size(), 41);
    EXPECT_TRUE(IsAccessibleFile(bottom));
    EXPECT_EQ(attributeValue(bottom), ArchiveAttribute);
}

TEST(ListsFolderScan, WildcardRules)
{
    const struct
    {
        const char* name;
        const char* pattern;
        bool matches;
    } cases[] = {
        {"a.TXT", "*.txt", true},
        {"a.txt.bak", "*.txt", false},
        {"noext", "*.*", true},
        {".txt", "*.txt", true},
        {"a.txt", "*..txt", false},
        {"report1.doc", "*.d?c", true},
        {"x.docx", "*.doc", false},
        {"ŒUVRE.TXT", "*.txt", true},
        {"œuvre.txt", "Œ*.TXT", true},
        {"e?.txt", "*.txt", true},
        {"abc", "a*c*", true},
        {"ab", "a?c", false},
        {"a.b.c", "*.c", true},
        {"", "*.*", true},
        {"x", "*.", false},
        {"caf\xe9.TXT", "*.txt", true}, // a byte that is not UTF-8 is one character
        {"caf\xe9.txt", "caf?.txt", true},
        {"caf\xe9.txt", "caf??.txt", false},
        {"caf\xe9.txt", "café.txt", false},
    };
    // Some cases need a closer look: "*.*" matches "noext" and the empty name, yet "*." rejects
    // "x". "*..txt" needs two points, so it fails on "a.txt". "*.doc" must match the name to its
    // end, so "x.docx" fails.
    for (const auto& c : cases)
        EXPECT_EQ(matchesWildcard(decodePath(c.name), QString::fromUtf8(c.pattern)), c.matches)
            << c.name << " / " << c.pattern;
}

TEST(ListsFolderScan, AttributeValuesOnLinux)
{
    QTemporaryDir dir;
    const auto at = [&](const char* name) { return dir.filePath(QString::fromUtf8(name)); };
    makeFile(at("plain.txt"));
    makeFile(at(".dot.txt"));
    makeFile(at("ro.txt"));
    ASSERT_EQ(::chmod(native(at("ro.txt")).c_str(), 0444), 0);
    makeFolder(at("folder"));
    makeFolder(at(".dotfolder"));
    makeLink(at("folder"), at("folderlink"));
    makeLink(at("plain.txt"), at("filelink"));
    const struct
    {
        const char* name;
        int value;
    } cases[] = {{"plain.txt", 32}, {".dot.txt", 34},   {"ro.txt", 33},       {"folder", 16},
                 {"folder/", 16},   {".dotfolder", 18}, {"folderlink", 1040}, {"filelink", 1056}};
    for (const auto& c : cases)
        EXPECT_EQ(attributeValue(at(c.name)), c.value) << c.name;
    // A missing name throws FsError instead of returning a value.
    EXPECT_THROW(attributeValue(at("missing")), FsError);
}

TEST(ListsFolderScan, OnlyReadableRegularFilesAreAccessible)
{
    QTemporaryDir dir;
    const auto at = [&](const char* name) { return dir.filePath(QString::fromUtf8(name)); };
    makeFile(at("file.txt"));
    makeFile(at("empty.txt"), QByteArray());
    makeFolder(at("folder"));
    ASSERT_EQ(::mkfifo(native(at("fifo")).c_str(), 0644), 0);
    makeLink(at("file.txt"), at("link"));
    makeLink(at("nowhere"), at("dangling"));
    // The link to file.txt counts because it is followed to its target. The dangling link, the
    // folder and the device do not.
    EXPECT_TRUE(IsAccessibleFile(at("file.txt")));
    EXPECT_TRUE(IsAccessibleFile(at("empty.txt")));
    EXPECT_TRUE(IsAccessibleFile(at("link")));
    EXPECT_FALSE(IsAccessibleFile(at("folder")));
    EXPECT_FALSE(IsAccessibleFile(at("fifo"))); // returns at once: no reader is waited for
    EXPECT_FALSE(IsAccessibleFile(at("dangling")));
    EXPECT_FALSE(IsAccessibleFile(at("missing")));
    EXPECT_FALSE(IsAccessibleFile(QString()));
    EXPECT_FALSE(IsAccessibleFile(QStringLiteral("/dev/null"))); // a device
}

TEST(ListsFolderScan, OnlyControlCharactersRejectAFolderName)
{
    // Punctuation, curly quotes, accented and non-Latin letters and the empty name all pass.
    for (const char16_t* name : {u"plain", u"it’s", u"Œuvre", u"Šárka", u"what?", u"日本", u""})
        EXPECT_FALSE(HasRejectedCharacter(QString::fromUtf16(name)))
            << QString::fromUtf16(name).toStdString();
    for (const char16_t* name : {u"a\u0001b", u"tab\t", u"del\u007f", u"c1\u0085", u"c1\u009f"})
        EXPECT_TRUE(HasRejectedCharacter(QString::fromUtf16(name)));
    // U+00A0 lies just past the C1 controls (U+0080 to U+009F), so it is allowed.
    EXPECT_FALSE(HasRejectedCharacter(QString::fromUtf16(u"\u00a0nbsp")));
    // Bytes that are not UTF-8 are no characters at all; a real control character still rejects.
    EXPECT_FALSE(HasRejectedCharacter(decodePath("\x85\x9f\xe9"
                                                 "dir")));
    EXPECT_TRUE(HasRejectedCharacter(decodePath("\xe9\x01")));
}

TEST(ListsFolderScan, NamesSortCaseInsensitivelyWithExactTies)
{
    QStringList names{"b.txt", "A.txt", "a.txt", "C.txt", "B.txt"};
    // Case decides first, and case-only ties are broken by exact comparison with capitals first,
    // so "A.txt" comes before "a.txt".
    sortNames(names);
    EXPECT_EQ(names, (QStringList{"A.txt", "a.txt", "B.txt", "b.txt", "C.txt"}));

    // Names that are not UTF-8 take one place whatever order they come in.
    QStringList odd{decodePath("caf\xe9.txt"), QStringLiteral("café.txt"), decodePath("caf\xc9.txt"),
                    QStringLiteral("cafe.txt"), decodePath("\xff")};
    // Starting from the std::sort order lets next_permutation step through all 120 orders of the
    // five names, and each must sort the same way as the first.
    std::sort(odd.begin(), odd.end());
    QStringList first = odd;
    sortNames(first);
    do {
        QStringList sorted = odd;
        sortNames(sorted);
        EXPECT_EQ(sorted, first);
    } while (std::next_permutation(odd.begin(), odd.end()));
}
