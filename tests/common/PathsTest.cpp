#include "common/Paths.h"
#include "common/AppTitle.h"
#include "support/FileAccess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

#include <gtest/gtest.h>

using namespace tallyfold;

TEST(Paths, FileNameOfPath)
{
    const struct
    {
        const char* path;
        const char* name;
    } cases[] = {
        {"/home/ann/file.txt", "file.txt"},
        {"file.txt", "file.txt"},
        {"/home/ann/dir/", ""},
        {"/a.txt", "a.txt"},
        {"", ""},
        {"C:\\dir\\file.txt", "C:\\dir\\file.txt"}, // a backslash is an ordinary character here
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileNameOfPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.name)) << c.path;
}

TEST(Paths, CollapseBackslashesRemovesEveryDoubledSeparator)
{
    const struct
    {
        const char* path;
        const char* collapsed;
    } cases[] = {
        {"//a.txt", "/a.txt"}, // the root "/" joined with "/" and a name
        {"/home//ann/file.txt", "/home/ann/file.txt"},
        {"/home////ann", "/home/ann"},
        {"///srv/share", "/srv/share"}, // a leading "/" is never doubled
        {"/home/ann/", "/home/ann/"},
        {"relative//name", "relative/name"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CollapseBackslashes(QString::fromUtf8(c.path)), QString::fromUtf8(c.collapsed)) << c.path;
}

TEST(Paths, ExistenceTestsNeverFail)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("x.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QFile::link(dir.path(), dir.filePath(QStringLiteral("link")));

    EXPECT_TRUE(FileExists(file));
    EXPECT_TRUE(FileExists(dir.path())); // a folder counts as existing
    EXPECT_FALSE(FileExists(dir.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(FileExists(QString()));

    EXPECT_TRUE(IsFolder(dir.path()));
    EXPECT_TRUE(IsFolder(dir.filePath(QStringLiteral("link"))));
    EXPECT_FALSE(IsFolder(file));
    EXPECT_FALSE(IsFolder(dir.filePath(QStringLiteral("missing/deeper"))));
}

TEST(Paths, ListHoldsTextIsExactAndCaseSensitive)
{
    EXPECT_FALSE(ListHoldsText({}, QStringLiteral("a")));
    const QStringList rows{QStringLiteral("/a/File.txt"), QStringLiteral("/a/b.txt")};
    EXPECT_TRUE(ListHoldsText(rows, QStringLiteral("/a/b.txt")));
    EXPECT_FALSE(ListHoldsText(rows, QStringLiteral("/a/file.txt")));
    EXPECT_FALSE(ListHoldsText(rows, QStringLiteral("/a/b.txt ")));
}

namespace {

// Bytes as a failure shows them: "caf%E9" and not a row of characters.
std::string readable(const QByteArray& bytes)
{
    return bytes.toPercentEncoding("/").toStdString();
}

// A folder of names made from bytes, shown to the checks as Qt names them.
class QtNamesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_base = QFile::encodeName(m_dir.path());
        ::chmod(m_base.constData(), 0755); // nobody must reach the folder's contents
    }
    void TearDown() override
    {
        for (const QByteArray& folder : m_locked)
            ::chmod(folder.constData(), 0755);
        // By bytes: QTemporaryDir cannot name what is not UTF-8.
        removeTreeAt(AT_FDCWD, m_base.constData());
    }
    QByteArray path(const QByteArray& name) const { return m_base + '/' + name; }
    void makeFolder(const QByteArray& name)
    {
        ASSERT_EQ(::mkdir(path(name).constData(), 0755), 0) << name.constData();
    }
    void lock(const QByteArray& name, mode_t mode)
    {
        ASSERT_EQ(::chmod(path(name).constData(), mode), 0);
        m_locked << path(name);
    }
    void makeFile(const QByteArray& name)
    {
        const int fd = ::open(path(name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name.constData();
        ::close(fd);
    }
    // What a file dialog gives back for the name.
    QString shown(const QByteArray& name) const { return QFile::decodeName(path(name)); }

    QTemporaryDir m_dir;
    QByteArray m_base;
    QList<QByteArray> m_locked;
};

} // namespace

TEST_F(QtNamesTest, NamesQtShowsWithReplacementCharactersLeadToTheBytesOnDisk)
{
    makeFile("ok.txt");
    makeFolder("caf\xe9");
    makeFolder("caf\xe9/sub\xff");
    makeFile("caf\xe9/sub\xff/n\xe9_\xe8.txt");
    makeFolder("plain");
    makeFile("plain/x\xfe.txt");
    makeFile("look\xef\xbf\xbd"); // a real U+FFFD ...
    makeFile("look\xe9");         // ... and a byte Qt shows as one
    makeFile("twin\xe9");
    makeFile("twin\xe8"); // Qt shows both as "twin" and U+FFFD
    makeFolder("twin\xe9-dir");
    makeFolder("twin\xe8-dir");
    ASSERT_EQ(::symlink("caf\xe9", path("link").constData()), 0);

    const struct
    {
        const char* name;   // on disk, as the dialog showed it
        const char* onDisk; // the bytes the result stands for
    } cases[] = {
        {"ok.txt", "ok.txt"},
        {"caf\xe9", "caf\xe9"},
        {"caf\xe9/sub\xff/n\xe9_\xe8.txt", "caf\xe9/sub\xff/n\xe9_\xe8.txt"},
        {"plain/x\xfe.txt", "plain/x\xfe.txt"},
        {"link/sub\xff/n\xe9_\xe8.txt", "link/sub\xff/n\xe9_\xe8.txt"}, // the link stays in the path
        // A save name: the new last component keeps its text, the folders above are found.
        {"caf\xe9/sub\xff/new.txt", "caf\xe9/sub\xff/new.txt"},
        {"caf\xe9/sub\xff/new\xe9.txt", "caf\xe9/sub\xff/new\xef\xbf\xbd.txt"},
        // The name that exists as shown is the one taken.
        {"look\xe9", "look\xef\xbf\xbd"},
        // Two names shown alike: which one was picked is unknown, so the text is kept.
        {"twin\xe9", "twin\xef\xbf\xbd"},
        {"twin\xe9-dir/a.txt", "twin\xef\xbf\xbd-dir/a.txt"},
        // Nothing below a folder that is not found is looked for.
        {"gone\xe9/caf\xe9", "gone\xef\xbf\xbd/caf\xef\xbf\xbd"},
        {"ok.txt/caf\xe9", "ok.txt/caf\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        const QString found = pathFromQtName(shown(c.name));
        EXPECT_EQ(readable(encodePath(found)), readable(path(c.onDisk))) << c.name;
        // The reversible form is found as it is, so a name that went through once stays.
        EXPECT_EQ(pathFromQtName(found), found) << c.name;
    }
    EXPECT_EQ(pathFromQtName(QString()), QString());
    EXPECT_EQ(pathFromQtName(QStringLiteral("/")), QStringLiteral("/"));
}

TEST_F(QtNamesTest, RelativeNamesAreLookedUpFromTheWorkingFolder)
{
    makeFile("r\xe9.txt");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    const QString found = pathFromQtName(QFile::decodeName("r\xe9.txt"));
    const QString below = pathFromQtName(QFile::decodeName("./r\xe9.txt"));
    QDir::setCurrent(before);
    EXPECT_EQ(readable(encodePath(found)), readable(QByteArray("r\xe9.txt")));
    EXPECT_EQ(readable(encodePath(below)), readable(QByteArray("./r\xe9.txt")));
}

TEST_F(QtNamesTest, AFolderThatCannotBeListedKeepsTheTextShown)
{
    makeFolder("shut");
    makeFile("shut/in\xe9.txt");
    makeFolder("blind");
    makeFile("blind/ok.txt");
    makeFile("blind/in\xe9.txt");
    lock("shut", 0);
    lock("blind", 0300); // searched, not listed
    OrdinaryUserFiles asNobody;
    EXPECT_EQ(readable(encodePath(pathFromQtName(shown("shut/in\xe9.txt")))),
              readable(path("shut/in\xef\xbf\xbd.txt")));
    EXPECT_EQ(readable(encodePath(pathFromQtName(shown("blind/in\xe9.txt")))),
              readable(path("blind/in\xef\xbf\xbd.txt")));
    // A name that exists as shown needs no listing.
    EXPECT_EQ(readable(encodePath(pathFromQtName(shown("blind/ok.txt")))), readable(path("blind/ok.txt")));
}

TEST(Paths, QtNameablePartEndsBeforeTheFirstByteThatIsNotUtf8)
{
    const struct
    {
        const char* path;
        const char* part;
    } cases[] = {
        {"/home/ann/docs", "/home/ann/docs"},
        {"/home/caf\xc3\xa9/docs", "/home/caf\xc3\xa9/docs"},
        {"/home/caf\xe9/docs", "/home"},
        {"/home/ann/caf\xe9", "/home/ann"},
        {"/caf\xe9", "/"},
        {"caf\xe9/docs", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qtNameablePart(decodePath(c.path)), decodePath(c.part)) << c.path;
    // A character outside the BMP is a surrogate pair, not a byte that was not UTF-8.
    const QString emoji = QStringLiteral("/home/\U0001F600");
    EXPECT_EQ(qtNameablePart(emoji), emoji);
}

TEST(AppTitle, LastWordIsAlwaysCutAndLongTitlesShortened)
{
    EXPECT_EQ(shortenedTitle(QStringLiteral("Tallyfold")), QStringLiteral("Tallyfold")); // nowhere to cut
    EXPECT_EQ(shortenedTitle(QStringLiteral("Word Count Tool")), QStringLiteral("Word Count"));
    EXPECT_EQ(shortenedTitle(QStringLiteral("Aaaaaaaaaa Bbbbbbbbbb Cccccccccc Dddddddddd Eeeeeeeeee")),
              QStringLiteral("Aaaaaaaaaa Bbbbbbbbbb Cccccccccc"));
    SetApplicationTitle();
    EXPECT_EQ(applicationTitle(), QStringLiteral("Tallyfold"));
}

TEST(Paths, AnyBytesSurviveTheTripThroughText)
{
    const QByteArray cases[] = {
        "plain.txt",
        "caf\xc3\xa9.txt",     // valid UTF-8
        "caf\xe9.txt",         // Latin-1 from an old archive
        "\xff\xfe\x80",        // no UTF-8 at all
        "\xed\xb2\x80",        // an encoded surrogate is not UTF-8
        "\xc0\xaf",            // overlong "/"
        "\xe6\x97\xa5\xe6",    // a sequence cut short at the end
        "\xf0\x9f\x98\x80 ok", // outside the basic plane
        QByteArray("nul\0in", 6),
    };
    for (const QByteArray& bytes : cases) {
        const QString text = decodePath(bytes);
        EXPECT_EQ(encodePath(text), bytes) << bytes.toHex().constData();
        EXPECT_EQ(text == QString::fromUtf8(bytes), bytes.isValidUtf8()) << bytes.toHex().constData();
    }
}

TEST(Paths, DisplayShowsBytesThatAreNotUtf8AsReplacementCharacters)
{
    EXPECT_EQ(pathForDisplay(decodePath("caf\xe9.txt")), QString::fromUtf8("caf\xef\xbf\xbd.txt"));
    EXPECT_EQ(pathForDisplay(decodePath("\xf0\x9f\x98\x80")), QString::fromUtf8("\xf0\x9f\x98\x80"));
}

// A list cell: a line feed or tab in a name must not hide or shift the rest of its row.
TEST(Paths, CellsShowControlsAsVisibleSymbols)
{
    EXPECT_EQ(cellForDisplay(decodePath("a\nb\tc\rd\x01\x7f\xe9 \xc2\x85")),
              QString::fromUtf8("a\xe2\x90\x8a"
                                "b\xe2\x90\x89"
                                "c\xe2\x90\x8d"
                                "d\xe2\x90\x81\xe2\x90\xa1\xef\xbf\xbd \xc2\x85"));
    EXPECT_EQ(cellForDisplay(QStringLiteral("plain name.txt")), QStringLiteral("plain name.txt"));
}

TEST(Paths, FileExistsFindsANameThatIsNotUtf8)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path()) + "/caf\xe9.txt";
    FILE* raw = std::fopen(path.constData(), "w");
    ASSERT_NE(raw, nullptr);
    std::fclose(raw);
    EXPECT_TRUE(FileExists(decodePath(path)));
    EXPECT_FALSE(FileExists(pathForDisplay(decodePath(path))));
    std::remove(path.constData()); // QTemporaryDir cannot name it
}
