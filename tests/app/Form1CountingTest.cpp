/*
 * Drives the main form's counting run end to end through a fake platform that records message
 * boxes, questions, error reports and clipboard writes, and lets a test act from inside each box
 * through its onBox hook. Each test starts a fresh form from a fresh environment, fills the file
 * list and the entry list, clicks the start button and compares the result rows, the boxes shown
 * and the form's idle state afterwards. Data-driven cases switch between separate counts per file
 * and one count over all files, and vary the file-name prefix, free memory and the stored matching
 * options. The two files written by init give known counts for the worked example.
 */
#include "app/Form1.h"
#include "output/ColumnText.h"
#include "support/FakePlatform.h"
#include "support/StartedForm.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace tallyfold;

// Every test function builds its own FakePlatform and form, so only the environment, the folder
// and the two file paths live across calls, and init renews all of them.
class Form1CountingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormEnvironment> m_env;
    // The temporary folder is removed with its files when the next init replaces it, so each test
    // sees only the files it writes.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Paths of a/one.txt and a/two.txt, which the expected result rows name when the file-name
    // option is on.
    QString m_one, m_two;

    // The form is bound to the given platform, so every box it opens is recorded in that platform
    // and not in another test's.
    std::unique_ptr<Form1> start(FakePlatform& platform) { return m_env->start(platform); }

    // Rows are appended in the order given; the run processes files in list order, so this order
    // fixes the order of the result rows.
    static void fill(Form1& form, const QStringList& files, const QStringList& entries)
    {
        for (const QString& f : files)
            form.ListView1->items().add(f);
        for (const QString& e : entries)
            form.ListView2->items().add(e);
    }

private slots:
    void init()
    {
        // QtTest calls init before each test function, so every test starts from a fresh
        // environment and freshly written files.
        m_env = std::make_unique<FormEnvironment>();
        m_dir = std::make_unique<QTemporaryDir>();
        QDir(m_dir->path()).mkdir(QStringLiteral("a"));
        m_one = m_dir->filePath(QStringLiteral("a/one.txt"));
        m_two = m_dir->filePath(QStringLiteral("a/two.txt"));
        // "the" occurs twice and "at" twice, inside "cat" and "hat", so substring matching gives
        // the=2 and at=2.
        writeTestFile(m_one, "the cat and the hat");
        // With the default case-sensitive matching "The" does not match "the", so this file counts
        // 0 for both entries.
        writeTestFile(m_two, "The end");
    }

    void workedExample_data()
    {
        QTest::addColumn<bool>("separate");
        QTest::addColumn<bool>("withFileName");
        QTest::addColumn<QStringList>("expected");
        // Separate counts give one row per file and entry, file by file, with the file path before
        // " - " when Check1 is set; one count gives one row per entry, and here "the" stays 2
        // because "The" never matches.
        QTest::newRow("separate, file names")
            << true << true << QStringList{"ONE - the=2", "ONE - at=2", "TWO - the=0", "TWO - at=0"};
        QTest::newRow("separate") << true << false << QStringList{"the=2", "at=2", "the=0", "at=0"};
        QTest::newRow("one count") << false << true << QStringList{"the=2", "at=2"};
    }
    void workedExample()
    {
        QFETCH(bool, separate);
        QFETCH(bool, withFileName);
        QFETCH(QStringList, expected);
        // The expected rows hold placeholders because the temporary paths are known only at run
        // time.
        expected.replaceInStrings(QStringLiteral("ONE"), m_one)
            .replaceInStrings(QStringLiteral("TWO"), m_two);

        FakePlatform platform;
        auto form = start(platform);
        if (separate)
            form->Option2->click();
        form->Check1->setChecked(withFileName);
        fill(*form, {m_one, m_two}, {QStringLiteral("the"), QStringLiteral("at")});
        QStringList captions;
        QList<double> positions;
        // The hook runs while a box is shown, so it samples the progress caption and position as
        // the user would see them at that moment.
        platform.onBox = [&](const FakePlatform::Call&) {
            captions << form->progressCaption();
            positions << form->progressPosition();
        };

        // Starts the run; by the time click returns the run has ended and "Done." has been
        // recorded.
        form->PushButtons[1]->click();
        QCOMPARE(resultRowTexts(*form), expected);
        QCOMPARE(platform.messages(), QStringList{QStringLiteral("Done.")});
        QCOMPARE(platform.callsOf(QStringLiteral("message"))[0].title, QStringLiteral("Tallyfold"));
        // When "Done." shows, the bar is already back to idle.
        QCOMPARE(captions, QStringList{QStringLiteral("Progress Bar")});
        // One sample only, because "Done." is the only box this run shows.
        QCOMPARE(positions, QList<double>{0});
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
        QVERIFY(!form->runInProgress());
        // Checked state of the result rows is 1-based here; no row comes back ticked after a run.
        for (int i = 1; i <= form->ListView3->items().count(); ++i)
            QVERIFY(!form->ListView3->items().checked(i));

        form->PushButtons[1]->click(); // a second run appends below the first
        QCOMPARE(resultRowTexts(*form), expected + expected);
    }

    void unreadableFileIsReportedAndTheOthersCounted_data()
    {
        QTest::addColumn<bool>("separate");
        QTest::addColumn<int>("line");
        QTest::addColumn<QStringList>("expected");
        // Separate mode still gives a "the=0" row for two.txt after the two failures; one count
        // gives a single row.
        QTest::newRow("separate") << true << 120 << QStringList{"the=2", "the=0"};
        QTest::newRow("one count") << false << 158 << QStringList{"the=2"};
    }
    void unreadableFileIsReportedAndTheOthersCounted()
    {
        QFETCH(bool, separate);
        QFETCH(int, line);
        QFETCH(QStringList, expected);
        FakePlatform platform;
        auto form = start(platform);
        if (separate)
            form->Option2->click();
        form->Check1->setChecked(false);
        const QString missing = m_dir->filePath(QStringLiteral("a/missing.txt"));
        // Four files: a readable one, a missing one, a folder and a readable one. The failures sit
        // second and third, so the progress position at their reports is 2 of 4 = 50 and 3 of 4 =
        // 75.
        fill(*form, {m_one, missing, m_dir->filePath(QStringLiteral("a")), m_two}, {QStringLiteral("the")});
        QStringList captionsAtReports;
        QList<double> positionsAtReports;
        QList<int> pointersAtReports;
        QList<bool> startOffered; // the menu's Start; the button would stop the run
        // Only error boxes are sampled; the final "Done." message is not, so each list below gets
        // one value per failed file.
        platform.onBox = [&](const FakePlatform::Call& call) {
            if (call.kind == QLatin1String("error")) {
                captionsAtReports << form->progressCaption();
                positionsAtReports << form->progressPosition();
                pointersAtReports << form->mousePointer();
                form->PushButton2_Click(); // a second start while running is ignored
                startOffered << form->findChild<QAction*>(QStringLiteral("actionStart"))->isEnabled();
                form->PushButtons[10]->click(); // so is the file list's Clear List while busy
            }
        };

        form->PushButtons[1]->click();
        const QStringList reports = platform.errorReports();
        // One report per failed file; the run goes on after each and still ends with "Done.".
        QCOMPARE(reports.size(), 2);
        QVERIFY(
            reports[0].startsWith(QStringLiteral("No such file or directory\r\nin Kestrune2021/08/31.Form1."
                                                 "PushButton2_Click at line %1\r\r")
                                      .arg(line)));
        QVERIFY(reports[1].startsWith(QStringLiteral("Is a directory\r\n")));
        // The caption names only the file's last path part, "missing.txt" and "a", not the full
        // path.
        QCOMPARE(captionsAtReports, (QStringList{"Processing: missing.txt", "Processing: a"}));
        QCOMPARE(positionsAtReports, (QList<double>{50, 75}));
        QCOMPARE(pointersAtReports, (QList<int>{Form1::BusyPointer, Form1::BusyPointer}));
        QCOMPARE(startOffered, (QList<bool>{false, false}));
        // Still four files, so the Clear List click made from inside the error box changed
        // nothing.
        QCOMPARE(form->ListView1->items().count(), 4);
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
        QCOMPARE(resultRowTexts(*form), expected);
        QCOMPARE(platform.messages(), QStringList{QStringLiteral("Done.")});
    }

    void check1IsReadForEveryRow()
    {
        // Cleared while the run reports the missing file: the rows after it leave the name out.
        FakePlatform platform;
        // Separate mode with the file name on; the error box for the middle file turns Check1 off.
        auto form = start(platform);
        form->Option2->click();
        form->Check1->setChecked(true);
        fill(*form, {m_one, m_dir->filePath(QStringLiteral("a/missing.txt")), m_two},
             {QStringLiteral("the")});
        // Check1->click toggles the box as a user would, which also stores the new state;
        // setChecked in the other tests only sets it.
        platform.onBox = [&](const FakePlatform::Call& call) {
            if (call.kind == QLatin1String("error"))
                form->Check1->click();
        };
        form->PushButtons[1]->click();
        QCOMPARE(resultRowTexts(*form),
                 (QStringList{m_one + QStringLiteral(" - the=2"), QStringLiteral("the=0")}));
        // The toggled state is written to the settings as "0", not only read by the run.
        QCOMPARE(FormEnvironment::stored("Check1"), QStringLiteral("0"));
    }

    void emptyListsSayNoFilesAdded()
    {
        // Two runs: files without entries, then entries without files; both give the same message
        // and no rows.
        FakePlatform platform;
        auto form = start(platform);
        form->ListView1->items().add(m_one);
        form->PushButtons[1]->click();
        form->ListView1->items().clear();
        form->ListView2->items().add(QStringLiteral("the"));
        form->PushButtons[1]->click();
        QCOMPARE(platform.messages(), (QStringList{"No files added.", "No files added."}));
        QCOMPARE(form->ListView3->items().count(), 0);
        // Neither refused run touches the progress bar or leaves the form busy.
        QCOMPARE(form->progressCaption(), QStringLiteral("Progress Bar"));
        QVERIFY(!form->runInProgress());
    }

    // Separate counts that would not fit in the free memory ask first; No starts nothing, Yes
    // counts as ever. One count makes a row per entry and never asks.
    void separateCountsBeyondFreeMemoryAskFirst_data()
    {
        QTest::addColumn<bool>("separate");
        QTest::addColumn<qulonglong>("freeBytes");
        QTest::addColumn<QList<bool>>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("rows");
        // Two files times two entries make 4 rows; at 80 bytes a row that is 320 bytes, and 320
        // free bytes is enough, so nothing is asked.
        QTest::newRow("fits") << true << qulonglong(4 * 80) << QList<bool>{} << 0 << 4;
        // One byte short of 320: the question comes up, the No answer is taken, and no rows or
        // "Done." follow.
        QTest::newRow("too large, no") << true << qulonglong(4 * 80 - 1) << QList<bool>{false} << 1 << 0;
        // A Yes answer runs the count even with far too little free memory.
        QTest::newRow("too large, yes") << true << qulonglong(100) << QList<bool>{true} << 1 << 4;
        // One count gives one row per entry, 2 here, and is never checked against free memory,
        // even with 1 byte free.
        QTest::newRow("one count") << false << qulonglong(1) << QList<bool>{} << 0 << 2;
    }
    void separateCountsBeyondFreeMemoryAskFirst()
    {
        QFETCH(bool, separate);
        QFETCH(qulonglong, freeBytes);
        QFETCH(QList<bool>, answers);
        QFETCH(int, questions);
        QFETCH(int, rows);
        FakePlatform platform;
        platform.freeMemory = freeBytes;
        platform.yesNoAnswers.assign(answers.begin(), answers.end());
        auto form = start(platform);
        (separate ? form->Option2 : form->Option1)->click();
        fill(*form, {m_one, m_two}, {QStringLiteral("the"), QStringLiteral("at")});

        // The question, when asked, comes before any row is added, so a No leaves the result list
        // empty.
        form->PushButtons[1]->click();

        const auto asked = platform.callsOf("yesno");
        QCOMPARE(int(asked.size()), questions);
        // The question text starts with the row count that separate counts would make for these
        // lists.
        if (questions)
            QVERIFY(asked[0].text.startsWith(
                QStringLiteral("Separate counts for these lists make 4 result rows")));
        QCOMPARE(form->ListView3->items().count(), rows);
        QCOMPARE(platform.messages(), rows ? QStringList{"Done."} : QStringList{});
        QVERIFY(!form->runInProgress());
    }

    void wholeFilesAreCountedNotPieces_data()
    {
        QTest::addColumn<bool>("separate");
        QTest::newRow("separate") << true;
        QTest::newRow("one count") << false;
    }
    void wholeFilesAreCountedNotPieces()
    {
        // "abc" straddles the 65,536th byte; a file of this size still gives one row per entry.
        QFETCH(bool, separate);
        // 65,535 'x' bytes then "abc" makes 65,538 bytes, with "abc" across the 65,536th byte;
        // "abc" counts 1 only if the file is matched whole.
        writeTestFile(m_one, QByteArray(65535, 'x') + "abc");
        FakePlatform platform;
        auto form = start(platform);
        if (separate)
            form->Option2->click();
        form->Check1->setChecked(false);
        // The empty QString entry matches at every position including the end, so it counts file
        // length plus 1.
        fill(*form, {m_one}, {QStringLiteral("abc"), QStringLiteral("x"), QString()});
        form->PushButtons[1]->click();
        // One count adds CR LF after the file: the empty entry counts 65,538 + 2 + 1.
        QCOMPARE(resultRowTexts(*form), separate ? (QStringList{"abc=1", "x=65535", "=65539"})
                                                 : (QStringList{"abc=1", "x=65535", "=65541"}));
    }

    void entriesCountedExactly()
    {
        // Overlaps, duplicates, the empty entry, 1252 letters and a character the code page lacks.
        writeTestFile(m_one, QByteArray("aaaa caf\xE9\r\n", 11));
        FakePlatform platform;
        auto form = start(platform);
        form->Option2->click();
        form->Check1->setChecked(false);
        // The two "aa" entries give two equal rows, so duplicate entries are counted each on its
        // own, not merged.
        fill(*form, {m_one},
             {QStringLiteral("aa"), QStringLiteral("aa"), QString(), QStringLiteral("caf\u00E9"),
              QStringLiteral("caf\u4E2D"), QStringLiteral("\r\n")});
        form->PushButtons[1]->click();
        QCOMPARE(resultRowTexts(*form), (QStringList{"aa=3", "aa=3", "=12", QStringLiteral("caf\u00E9=1"),
                                                     QStringLiteral("caf\u4E2D=0"), "\r\n=1"}));
    }
    void aLongRunsRowsReachTheViewAndTheClipboardAsTheirTexts()
    {
        // Past the length at which a list shows new rows to its view together.
        QStringList entries;
        // 6,000 entries over two files make 12,000 rows, which is past the length the list shows
        // to its view together.
        for (int j = 0; j < 6000; ++j)
            entries << QStringLiteral("e%1").arg(j);
        FakePlatform platform;
        auto form = start(platform);
        form->Option2->click();
        form->Check1->setChecked(true);
        fill(*form, {m_one, m_two}, entries);
        form->PushButtons[1]->click();

        ListModel& results = form->ListView3->items();
        // count() is the list's own row total; rowCount() is what the view has been told, and the
        // two must match once the run has ended.
        QCOMPARE(results.count(), 12000);
        QCOMPARE(results.rowCount(), results.count()); // the view knows every row when "Done." shows
        // text() is 1-based here: row 6001 is the first row of the second file. index() is
        // 0-based, so 11999 is the last row.
        QCOMPARE(results.text(6001), m_two + QStringLiteral(" - e0"));
        QCOMPARE(results.data(results.index(11999, 0), Qt::DisplayRole).toString(),
                 m_two + QStringLiteral(" - e5999"));
        RowTable expected;
        expected.headers = QStringList{QStringLiteral("Results"), QStringLiteral("Count")};
        expected.columns.resize(2);
        for (const QString& file : {m_one, m_two}) {
            for (const QString& entry : entries) {
                expected.columns[0].push_back(file + QStringLiteral(" - ") + entry);
                expected.columns[1].push_back(QStringLiteral("0"));
                expected.ticks.push_back(0);
            }
        }
        // Ticks every seventh row, 0-based, through the model as a view would, to show that ticks
        // reach the copied text as well.
        for (int r = 0; r < results.count(); r += 7) {
            results.setData(results.index(r, 0), Qt::Checked, Qt::CheckStateRole);
            expected.ticks[size_t(r)] = 1;
        }
        form->PushButtons[8]->click(); // Copy Results To Clipboard
        // The clipboard text is built from the rows' own texts and counts, two columns under the
        // headers, laid out as alignedText lays out the same table.
        QCOMPARE(platform.clipboard, alignedText(expected, false));
    }

    // The matching options are read from the settings at each click; a value that does not read
    // counts as its default, without a report.
    void storedMatchingOptionsApply_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("ignoreCase");
        QTest::addColumn<QString>("wholeWords");
        QTest::addColumn<QStringList>("expected");
        const QString cafe = QStringLiteral("caf\u00E9=");
        // No stored values: the UTF-8 bytes of the file are read in the default encoding, so
        // neither entry matches.
        QTest::newRow("defaults") << QString() << QString() << QString()
                                  << QStringList{cafe + "0", "\u65E5=0"};
        // Read as UTF-8 and case-sensitive, "café" matches in "café" and "cafés" but not "CAFÉ",
        // for 2.
        QTest::newRow("utf-8") << "UTF-8"
                               << "False"
                               << "False" << QStringList{cafe + "2", "\u65E5=1"};
        // Ignoring case adds "CAFÉ", for 3.
        QTest::newRow("utf-8, case") << "UTF-8"
                                     << "True"
                                     << "False" << QStringList{cafe + "3", "\u65E5=1"};
        // Whole words with case ignored match "café" and "CAFÉ" but not "cafés", for 2; "true" and
        // "1" read as true, like "True".
        QTest::newRow("automatic, case, words") << "Automatic"
                                                << "true"
                                                << "1" << QStringList{cafe + "2", "\u65E5=1"};
        // None of these values reads, so all three fall back to their defaults and the counts
        // equal the defaults row.
        QTest::newRow("unreadable values") << "EBCDIC"
                                           << "maybe"
                                           << "x" << QStringList{cafe + "0", "\u65E5=0"};
    }
    void storedMatchingOptionsApply()
    {
        QFETCH(QString, encoding);
        QFETCH(QString, ignoreCase);
        QFETCH(QString, wholeWords);
        QFETCH(QStringList, expected);
        // The file is written as UTF-8 bytes, so whether an entry matches depends on the encoding
        // read from the settings.
        writeTestFile(m_one, QStringLiteral("caf\u00E9 CAF\u00C9 caf\u00E9s \u65E5").toUtf8());
        // The defaults row writes nothing, so the settings keep none of the three keys.
        if (!encoding.isEmpty()) {
            Settings::write(Settings::Key::Encoding, encoding);
            Settings::write(Settings::Key::IgnoreCase, ignoreCase);
            Settings::write(Settings::Key::WholeWords, wholeWords);
        }
        FakePlatform platform;
        auto form = start(platform);
        form->Option2->click();
        form->Check1->setChecked(false);
        fill(*form, {m_one}, {QStringLiteral("caf\u00E9"), QStringLiteral("\u65E5")});
        form->PushButtons[1]->click();
        QCOMPARE(resultRowTexts(*form), expected);
        QCOMPARE(platform.messages(), QStringList{QStringLiteral("Done.")});
    }
};

QTEST_MAIN(Form1CountingTest)
#include "Form1CountingTest.moc"
