#include "common/Paths.h"
#include "common/AppTitle.h"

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

TEST(Paths, FileExistsFindsANameThatIsNotUtf8)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path()) + "/caf\xe9.txt";
    FILE* raw = std::fopen(path.constData(), "w");
    ASSERT_NE(raw, nullptr);
    std::fclose(raw);
    EXPECT_TRUE(FileExists(decodePath(path)));
    EXPECT_FALSE(FileExists(pathForDisplay(decodePath(path))));
}
