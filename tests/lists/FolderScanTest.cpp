#include "lists/FolderScan.h"
#include "components/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tallyfold;

// Readable paths in failure messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

std::string native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

void makeFile(const QString& path, const QByteArray& bytes = "x")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

void makeFolder(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

void makeLink(const QString& target, const QString& link)
{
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
        ASSERT_EQ(::chmod(native(root + QStringLiteral("/.ro.txt")).c_str(), 0444), 0);
        ASSERT_EQ(::mkfifo(native(root + QStringLiteral("/pipe.txt")).c_str(), 0644), 0);
        makeFile(outside + QStringLiteral("/l.txt"));
        makeLink(root, root + QStringLiteral("/loop"));
        makeLink(QStringLiteral(".."), root + QStringLiteral("/sub/up"));
        makeLink(QStringLiteral("../outside"), root + QStringLiteral("/zlink"));
    }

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
    EXPECT_EQ(runFolderScan(root, QStringLiteral("*")).paths,
              rows({".ro.txt", "a.txt", "B.TXT", "c’s.txt", "dŒuvre.txt", "e?.txt", "fnodot", "notes.txt.bak",
                    ".dotdir/i.txt", "qŒ’?dir/j.txt", "sub/g.txt", "zlink/l.txt", "sub/deep/h.TxT"}));
}

TEST_F(ListsScanTree, ExtensionMatchesInAnyLetterCase)
{
    EXPECT_EQ(runFolderScan(root, QStringLiteral("txt")).paths,
              rows({".ro.txt", "a.txt", "B.TXT", "c’s.txt", "dŒuvre.txt", "e?.txt", ".dotdir/i.txt",
                    "qŒ’?dir/j.txt", "sub/g.txt", "zlink/l.txt", "sub/deep/h.TxT"}));
}

TEST_F(ListsScanTree, AnswerBeginningWithAPointMatchesNothing)
{
    const ScanResult result = runFolderScan(root, QStringLiteral(".txt"));
    EXPECT_TRUE(result.paths.isEmpty());
    EXPECT_TRUE(result.failures.empty());
}

TEST_F(ListsScanTree, WalkIsBreadthFirstAndVisitsEachRealFolderOnce)
{
    EXPECT_EQ(GetSubDirectories(root), rows({"", ".dotdir/", "qŒ’?dir/", "sub/", "zlink/", "sub/deep/"}));
}

TEST_F(ListsScanTree, ChosenFolderMayEndInASlash)
{
    EXPECT_EQ(runFolderScan(root + QStringLiteral("/sub/deep/"), QStringLiteral("txt")).paths,
              rows({"sub/deep/h.TxT"}));
}

TEST_F(ListsScanTree, StoppedScanEndsEarly)
{
    const std::atomic<bool> stop{true};
    EXPECT_TRUE(runFolderScan(root, QStringLiteral("*"), &stop).paths.isEmpty());
}

TEST_F(ListsScanTree, FolderListingHoldsTheAccessibleMatchingFilesAndEndsOnStop)
{
    // Neither the FIFO nor the folders are listed; the caller drops the "~" and hidden names.
    QStringList names = ListFilesInFolder(root, QStringLiteral("*.txt"));
    names.sort();
    QStringList expected{".hidden.txt", ".ro.txt",    "a.txt",  "B.TXT",
                         "c’s.txt",     "dŒuvre.txt", "e?.txt", "~temp.txt"};
    expected.sort();
    EXPECT_EQ(names, expected);

    const std::atomic<bool> stop{true};
    EXPECT_TRUE(ListFilesInFolder(root, QStringLiteral("*.txt"), &stop).isEmpty());
}

TEST(ListsFolderScan, UnreadableFolderIsDroppedWithItsFiles)
{
    QTemporaryDir dir;
    makeFolder(dir.filePath(QStringLiteral("open/locked")));
    makeFile(dir.filePath(QStringLiteral("open/a.txt")));
    makeFile(dir.filePath(QStringLiteral("open/locked/b.txt")));
    const QString locked = dir.filePath(QStringLiteral("open/locked"));
    ASSERT_EQ(::chmod(native(dir.path()).c_str(), 0755), 0);
    ASSERT_EQ(::chmod(native(locked).c_str(), 0), 0);
    const auto scansDropTheLockedFolder = [&] {
        const ScanResult inside = runFolderScan(dir.filePath(QStringLiteral("open")), QStringLiteral("*"));
        const ScanResult chosen = runFolderScan(locked, QStringLiteral("*"));
        return inside.paths == QStringList{dir.filePath(QStringLiteral("open/a.txt"))} &&
               inside.failures.empty() && chosen.paths.isEmpty() && chosen.failures.empty();
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(scansDropTheLockedFolder());
    } else {
        // Root reads any folder, so the scans run in a child that has become an ordinary user.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(77);
            ::_exit(scansDropTheLockedFolder() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "no ordinary user to run as";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    ::chmod(native(locked).c_str(), 0755);
}

TEST(ListsFolderScan, VanishedChosenFolderIsReportedAtTheListing)
{
    QTemporaryDir dir;
    const ScanResult result = runFolderScan(dir.filePath(QStringLiteral("gone")), QStringLiteral("*"));
    EXPECT_TRUE(result.paths.isEmpty());
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].statement, 120);
    EXPECT_EQ(result.failures[0].description, QStringLiteral("No such file or directory"));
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
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesWildcard(QString::fromUtf8(c.name), QString::fromUtf8(c.pattern)), c.matches)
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
        EXPECT_EQ(AttributeValue(at(c.name)), c.value) << c.name;
    EXPECT_THROW(AttributeValue(at("missing")), FsError);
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
    for (const char16_t* name : {u"plain", u"it’s", u"Œuvre", u"Šárka", u"what?", u"日本", u""})
        EXPECT_FALSE(HasRejectedCharacter(QString::fromUtf16(name)))
            << QString::fromUtf16(name).toStdString();
    for (const char16_t* name : {u"a\u0001b", u"tab\t", u"del\u007f", u"c1\u0085", u"c1\u009f"})
        EXPECT_TRUE(HasRejectedCharacter(QString::fromUtf16(name)));
    EXPECT_FALSE(HasRejectedCharacter(QString::fromUtf16(u"\u00a0nbsp")));
}

TEST(ListsFolderScan, NamesSortCaseInsensitivelyWithExactTies)
{
    QStringList names{"b.txt", "A.txt", "a.txt", "C.txt", "B.txt"};
    SortNames(names);
    EXPECT_EQ(names, (QStringList{"A.txt", "a.txt", "B.txt", "b.txt", "C.txt"}));
}
