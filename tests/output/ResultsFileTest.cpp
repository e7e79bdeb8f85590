/*
 * Drives SaveListviewProperlySpaced, which writes the ticked rows of a RowTable as padded,
 * tab-separated text with CR LF endings, and checks the bytes written, the errors handed to the
 * platform and the steps shown on a ProgressDisplay. A FakePlatform collects the error reports,
 * and RecordingProgress keeps every position, caption and yield in call order so whole sequences
 * can be compared. The cases cover the two encodings, failures that must leave an existing file
 * untouched with one report, progress for small and large lists, a name whose bytes are not UTF-8,
 * a FIFO with a reader and a full disk on a small tmpfs.
 */
#include "output/ResultsFile.h"

#include "common/Paths.h"
#include "common/ProgressDisplay.h"
#include "output/OutputFixtures.h"
#include "support/FakePlatform.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using namespace tallyfold;
using namespace tallyfold::test;

namespace {

// Records every position and caption in order ("1", "Writing file: x", ...).
class RecordingProgress : public ProgressDisplay
{
public:
    // Every setPosition value, so tests can check the first, the last and how many there were.
    std::vector<double> positions;
    QStringList captions;
    // Both kinds in one list, so the order of positions relative to captions can be compared.
    QStringList steps; // positions and captions interleaved, as text
    // How many times processEvents was called, used to bound how often the writer yields.
    int yields = 0;

    void setPosition(double position) override
    {
        positions.push_back(position);
        steps << QString::number(position);
    }
    void setCaption(const QString& caption) override
    {
        captions << caption;
        steps << caption;
    }
    void processEvents() override { ++yields; }
};

QByteArray contents(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as a marker, so a missing output differs from every
    // expected content, even an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

TEST(OutputTextFile, WritesHeaderAndTickedRowsIn1252WithoutBom)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("results.txt");
    // The old content is longer than the new, so the check below fails unless the file is
    // truncated.
    writeTestFile(path, "an older and much longer content that must go entirely\r\n");
    FakePlatform platform;
    RowTable rows = table({{{"apple", "3"}, true},
                           {{"banana split", "12"}, false},
                           {{QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC \xCE\xA9"), "1"}, true}});

    // The text column width, 12, comes from banana split though that row is unticked and not
    // written; café € Ω has 8 characters and gets 4 spaces.
    SaveListviewProperlySpaced(rows, path, nullptr, platform);

    EXPECT_TRUE(platform.errorReports().isEmpty());
    // "é" and "€" have their bytes in the code page, "Ω" becomes "?".
    EXPECT_EQ(contents(path), QByteArray("Results     \tCount\t\r\n"
                                         "apple       \t3    \t\r\n"
                                         "caf\xE9 \x80 ?    \t1    \t\r\n"));
}

// Any encoding but Windows-1252 writes UTF-8, every character kept, still without a mark.
TEST(OutputTextFile, OtherEncodingsWriteUtf8WithoutBom)
{
    QTemporaryDir dir;
    FakePlatform platform;
    const RowTable rows = table({{{QString::fromUtf8("caf\xC3\xA9 \xCE\xA9 \xE6\x97\xA5"), "1"}, true}});
    for (const TextEncoding encoding : {TextEncoding::Utf8, TextEncoding::Automatic}) {
        const QString path = dir.filePath("results.txt");
        SaveListviewProperlySpaced(rows, path, nullptr, platform, encoding);
        // Width is counted in characters, not bytes: the eight-character row text sets it, so
        // Results gets one space and the row none.
        EXPECT_EQ(contents(path), QByteArray("Results \tCount\t\r\n"
                                             "caf\xC3\xA9 \xCE\xA9 \xE6\x97\xA5\t1    \t\r\n"));
    }
    EXPECT_TRUE(platform.errorReports().isEmpty());
}

TEST(OutputTextFile, FailureIsReportedOnceAndLeavesFilesAsTheyWere)
{
    struct Case
    {
        const char* name;
        QString file;                                // relative to the folder
        std::function<void(const QString&)> prepare; // given the full path
        QString description;
    };
    const QByteArray old = "old content\r\n";
    const std::vector<Case> cases = {
        {"folder does not exist", "missing/results.txt", [](const QString&) {}, {}},
        {"existing file without write bits", "results.txt",
         [&](const QString& path) {
             writeTestFile(path, old);
             QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
         },
         "Permission denied"},
        {"a folder of that name", "results.txt", [](const QString& path) { QDir().mkpath(path); },
         "Is a directory"},
        // The window's thread does not wait for a reader that may never come.
        {"FIFO without a reader", "fifo",
         [](const QString& path) { ::mkfifo(encodePath(path).constData(), 0644); },
         "No such device or address"},
    };
    RowTable rows = table({{{"apple", "3"}, true}, {{"pear", "4"}, true}, {{"plum", "5"}, true}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(c.file);
        c.prepare(path);
        FakePlatform platform;
        RecordingProgress progress;

        // For the FIFO, the expected description is the one POSIX gives a non-blocking open for
        // writing when no reader holds the FIFO open.
        SaveListviewProperlySpaced(rows, path, &progress, platform);

        const QStringList reports = platform.errorReports();
        ASSERT_EQ(reports.size(), 1);
        // Every case is reported from the same location, whatever the cause.
        EXPECT_TRUE(reports[0].contains(
            "\r\nin Kestrune2021/08/31.modFile.SaveListviewProperlySpaced at line 156\r\r"))
            << reports[0].toStdString();
        if (!c.description.isEmpty()) {
            EXPECT_TRUE(reports[0].startsWith(c.description + "\r\n")) << reports[0].toStdString();
        }
        struct stat st = {};
        // Content is compared only where a regular file stands; the folder and FIFO cases have
        // none to read.
        if (::lstat(encodePath(path).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(contents(path), old);
        }
        if (c.file == "fifo") {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        // Nothing else appeared beside it: no half-written or temporary file.
        const QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        // The missing-folder case leaves no entry at all; the others leave only what the case
        // prepared.
        EXPECT_LE(left.size(), 1) << left.join(", ").toStdString();
        // Even on failure the bar is set back to 0 and the caption restored, and Done. is never
        // shown.
        EXPECT_EQ(progress.positions.back(), 0);
        EXPECT_EQ(progress.captions.back(), "Progress Bar");
        EXPECT_FALSE(progress.captions.contains("Done."));
    }
}

TEST(OutputTextFile, ProgressOfASmallList)
{
    QTemporaryDir dir;
    FakePlatform platform;
    RecordingProgress progress;
    RowTable rows = table({{{"a", "1"}, true}, {{"b", "2"}, false}, {{"c", "3"}, true}});

    SaveListviewProperlySpaced(rows, dir.filePath("out"), &progress, platform);

    const QString caption = "Writing file: out";
    // Three opening positions, 1, 10 and 20, each followed by the caption; then one position per
    // ticked row, a at 100/3 and c at 100; then 100 with Done. and 0 with the caption put back.
    EXPECT_EQ(progress.steps,
              QStringList({"1", caption, "10", caption, "20", caption, QString::number(100.0 / 3), "100",
                           "100", "Done.", "0", "Progress Bar"}));
}

TEST(OutputTextFile, ProgressOf2000RowsGoesPast100AndNamesEveryThousandthTickedRow)
{
    for (bool row1000Ticked : {true, false}) {
        SCOPED_TRACE(row1000Ticked ? "all ticked" : "row 1000 unticked");
        QTemporaryDir dir;
        FakePlatform platform;
        RecordingProgress progress;
        std::vector<Row> list(2000, Row{{"row", "1"}, true});
        list[999].ticked = row1000Ticked;

        SaveListviewProperlySpaced(table(list), dir.filePath("big.txt"), &progress, platform);

        const std::vector<double>& p = progress.positions;
        // Three opening positions, one per ticked row and two closing ones: 2005 when all rows are
        // ticked, 2004 when row 1000 is not.
        ASSERT_EQ(p.size(), 3 + (row1000Ticked ? 2000u : 1999u) + 2);
        EXPECT_DOUBLE_EQ(p[3], 0.1); // (1 + 1) / 2000 * 100
        // The last row's position passes 100, and the closing 100 follows it.
        EXPECT_NEAR(p[p.size() - 3], 100.05, 1e-9);
        EXPECT_EQ(p[p.size() - 2], 100);
        EXPECT_EQ(p.back(), 0);
        QStringList numbered;
        for (const QString& caption : progress.captions) {
            // Only the captions that name a row number end in a parenthesis.
            if (caption.endsWith(')'))
                numbered << caption;
        }
        // The thousandth row is named only when it is ticked, so the unticked case shows (2000)
        // alone.
        if (row1000Ticked)
            EXPECT_EQ(numbered,
                      QStringList({"Writing file: big.txt (1000)", "Writing file: big.txt (2000)"}));
        else
            EXPECT_EQ(numbered, QStringList({"Writing file: big.txt (2000)"}));
        EXPECT_LT(progress.yields, 100); // yields every few thousand rows, not per cell
    }
}

TEST(OutputTextFile, ANameThatIsNotUtf8IsWrittenUnderItsOwnBytes)
{
    QTemporaryDir dir;
    // The name's last part holds a byte that is not UTF-8; decodePath turns the bytes into the
    // QString the routine takes, and the file must appear under those same bytes.
    const QByteArray bytes = encodePath(dir.path()) + "/caf\xE9.txt";
    FakePlatform platform;
    RecordingProgress progress;

    SaveListviewProperlySpaced(appleAndBanana(), decodePath(bytes), &progress, platform);

    EXPECT_TRUE(platform.errorReports().isEmpty());
    struct stat st = {};
    ASSERT_EQ(::stat(bytes.constData(), &st), 0);
    // The size counts the header and the apple row only, padded to banana split's twelve
    // characters; sizeof includes the terminating null, hence the minus one.
    EXPECT_EQ(st.st_size, qint64(sizeof "Results     \tCount\t\r\napple       \t3    \t\r\n" - 1));
    // The caption shows the byte that does not convert as U+FFFD.
    EXPECT_TRUE(progress.captions.contains(QString::fromUtf8("Writing file: caf\xEF\xBF\xBD.txt")));
    ::unlink(bytes.constData()); // a name QTemporaryDir cannot remove
}

TEST(OutputTextFile, AFifoWithAReaderGetsTheLinesAndStaysAFifo)
{
    QTemporaryDir dir;
    const QByteArray fifo = encodePath(dir.filePath("fifo"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0644), 0);
    // Opening the read end without blocking lets the test go on though no writer exists yet;
    // clearing the flag right after makes reads wait for data and end only when the writer closes.
    const int readEnd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    ::fcntl(readEnd, F_SETFL, 0);
    QByteArray received;
    std::thread reader;
    FakePlatform platform;
    // The reader starts at position 20, once the routine holds the FIFO open: before that a
    // read would find no writer and end at once.
    class StartsReader : public RecordingProgress
    {
    public:
        std::function<void()> onFirstRow;
        void setPosition(double position) override
        {
            // std::exchange empties the callback before running it, so the reader thread is
            // started once.
            if (position == 20 && onFirstRow)
                std::exchange(onFirstRow, nullptr)();
            RecordingProgress::setPosition(position);
        }
    } progress;
    progress.onFirstRow = [&] {
        reader = std::thread([&] {
            char block[4096];
            ssize_t got;
            // read returns 0 once the routine closes its end, which ends the loop.
            while ((got = ::read(readEnd, block, sizeof block)) > 0)
                received.append(block, got);
        });
    };
    std::vector<Row> list(3000, Row{{"a row of the results", "12"}, true});

    SaveListviewProperlySpaced(table(list), QString::fromUtf8(fifo), &progress, platform);

    // The thread exists only if position 20 was reached; joining waits until every written byte
    // has been read.
    if (reader.joinable())
        reader.join();
    ::close(readEnd);
    EXPECT_TRUE(platform.errorReports().isEmpty());
    // Header and rows are 29 bytes each: the 20-character text column, a tab, the five-character
    // width of Count, a tab and CR LF, for 3000 rows plus the header.
    EXPECT_EQ(received.size(), qsizetype(3001 * 29));
    EXPECT_TRUE(received.startsWith("Results             \tCount\t\r\na row of the results\t12   \t\r\n"));
    struct stat st = {};
    ASSERT_EQ(::lstat(fifo.constData(), &st), 0);
    // The routine writes into the FIFO as it stands, which stays a FIFO and is not replaced by a
    // regular file.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(OutputTextFile, AFullDiskIsReportedByNameAndLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QByteArray small = encodePath(dir.filePath("small"));
    ::mkdir(small.constData(), 0755);
    // Mounting needs root; 5000 rows of 29 bytes, about 145000 bytes, cannot fit in 64k, so the
    // write runs out of space.
    if (::getuid() != 0 || ::mount("tmpfs", small.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "needs root and a tmpfs mount";
    struct Unmount
    {
        QByteArray path;
        // Detaching on scope exit unmounts the tmpfs even when an assertion returns early.
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{small};
    const QString path = QString::fromUtf8(small) + "/results.txt";
    writeTestFile(path, "the old results\r\n");
    FakePlatform platform;
    RecordingProgress progress;
    std::vector<Row> list(5000, Row{{"a row of the results", "12"}, true});

    SaveListviewProperlySpaced(table(list), path, &progress, platform);

    const QStringList reports = platform.errorReports();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith("No space left on device\r\n")) << reports[0].toStdString();
    EXPECT_EQ(contents(path), "the old results\r\n");
    // Hidden is included so that a dot-named temporary file would also be listed.
    EXPECT_EQ(
        QDir(QString::fromUtf8(small)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList{"results.txt"});
    // The caption is put back after the failure as well.
    EXPECT_EQ(progress.captions.back(), "Progress Bar");
}
