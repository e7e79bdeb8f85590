/*
 * Checks the sample-file helpers. ScrambleText adds the key's code to each character's
 * Windows-1252 code, wrapping past 255, and UnscrambleText takes it off again. sampleRecord joins
 * the sorted paths of the files in the program folder's Samples folder with '|'.
 * samplePathsOfRecord unscrambles such a record with scrambleKey and splits it back into paths.
 */
#include "lists/SampleData.h"
#include "common/Codec1252.h"
#include "common/Failure.h"
#include "support/FileAccess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tallyfold;

TEST(ListsSampleData, ScrambleAddsTheKeyAndWrapsAt255)
{
    const QString key = QStringLiteral("tovelink");
    // 'a' 97 + 't' 116 = 213, 'b' 98 + 'o' 111 = 209, 'c' 99 + 'v' 118 = 217.
    EXPECT_EQ(ScrambleText(QStringLiteral("abc"), key), decode1252(std::string_view("\xd5\xd1\xd9")));
    // 255 + 116 = 371, less 255 (not 256) gives 116.
    EXPECT_EQ(ScrambleText(decode1252(std::string_view("\xff")), key), QStringLiteral("t"));
    // Going back, 116 - 116 = 0 wraps up to 255, so codes stay within 1 to 255 and a zero never
    // appears.
    EXPECT_EQ(UnscrambleText(QStringLiteral("t"), key), decode1252(std::string_view("\xff")));
    EXPECT_EQ(ScrambleText(QString(), key), QString());
}

TEST(ListsSampleData, UnscrambleUndoesScrambleForEveryCodeAndLongTexts)
{
    std::string bytes;
    // Codes 1 to 255 repeat up to 40000 characters, with zero left out.
    for (int i = 0; bytes.size() < 40000; ++i)
        bytes.push_back(char(1 + i % 255));
    const QString text = decode1252(bytes);
    // Each key is much shorter than the text, so it is used again along it; one key has a single
    // character, and one has high codes.
    for (const QString& key : {QStringLiteral("tovelink"), QStringLiteral("k"), QStringLiteral("ÿÿ€")}) {
        const QString scrambled = ScrambleText(text, key);
        EXPECT_EQ(scrambled.size(), text.size());
        EXPECT_FALSE(scrambled.contains(QChar(0)));
        EXPECT_EQ(UnscrambleText(scrambled, key), text);
    }
}

TEST(ListsSampleData, CharactersOutsideTheCodePageTakeTheCodeOfAQuestionMark)
{
    // Each UTF-16 unit is one character: the emoji's two halves are two question marks.
    const QString key = QStringLiteral("tovelink");
    const QString outside = QStringLiteral("a日本\U0001F600€");
    const QString asQuestionMarks = QStringLiteral("a????€");
    EXPECT_EQ(ScrambleText(outside, key), ScrambleText(asQuestionMarks, key));
    EXPECT_EQ(UnscrambleText(outside, key), UnscrambleText(asQuestionMarks, key));
    EXPECT_THROW(UnscrambleText(QStringLiteral("a"), QString()), Failure); // a key is required
}

TEST(ListsSampleData, RecordHoldsTheSortedFilesThatSurviveTheRecord)
{
    QTemporaryDir program;
    const QString samples = program.filePath(QStringLiteral("Samples"));
    ASSERT_TRUE(QDir().mkpath(samples + QStringLiteral("/sub")));
    for (const char* name :
         {"b.txt", "A.txt", "Café €.txt", "notes", "日本.txt", "a|b.txt", "sub/inner.txt"}) {
        QFile file(samples + QLatin1Char('/') + QString::fromUtf8(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString record = sampleRecord(program.path());
    const QString prefix = program.path() + QStringLiteral("/Samples/");
    // The paths are sorted without regard to case. Three files are left out: "日本.txt", whose
    // characters fall outside the code page; "a|b.txt", whose '|' would split the record; and
    // sub/inner.txt, which is in a sub-folder. "Café €.txt" stays because é and € are in the code
    // page.
    const QStringList expected{prefix + "A.txt", prefix + "b.txt", prefix + "Café €.txt", prefix + "notes"};
    EXPECT_EQ(record, expected.join(QLatin1Char('|')));
    const QString key = scrambleKey();
    // Scrambled with the same key, the record reads back as the same paths.
    EXPECT_EQ(samplePathsOfRecord(ScrambleText(record, key), key), expected);
}

TEST(ListsSampleData, NoSampleFolderGivesAnEmptyRecord)
{
    QTemporaryDir program;
    // Without a Samples folder the record is empty, and an empty record gives no paths.
    EXPECT_EQ(sampleRecord(program.path()), QString());
    EXPECT_TRUE(samplePathsOfRecord(QString(), scrambleKey()).isEmpty());
}

// A sample the user may not read is recorded all the same: the count says it cannot be read.
TEST(ListsSampleData, RecordHoldsFilesTheUserMayNotRead)
{
    QTemporaryDir program;
    const QString samples = program.filePath(QStringLiteral("Samples"));
    ASSERT_TRUE(QDir().mkpath(samples));
    for (const char* name : {"open.txt", "secret.txt"}) {
        QFile file(samples + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Others may read and enter the program folder but not write to it, and secret.txt gets no
    // permissions at all.
    ASSERT_TRUE(QFile::setPermissions(program.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                          QFile::ReadOther | QFile::ExeOther));
    ASSERT_TRUE(QFile::setPermissions(samples + QStringLiteral("/secret.txt"), {}));
    QString record;
    {
        const OrdinaryUserFiles asUser;
        record = sampleRecord(program.path());
    }
    // secret.txt is recorded even though nobody may read it.
    EXPECT_EQ(record, samples + QStringLiteral("/open.txt|") + samples + QStringLiteral("/secret.txt"));
}
