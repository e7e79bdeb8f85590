/*
 * Tests the commands that act on the result list: copying ticked rows to the clipboard, clearing,
 * saving them as text, ignoring a second save while one waits, and handing rows to a spreadsheet.
 * Each test starts a Form1 on a FakePlatform, which records dialogs, messages, error reports, the
 * clipboard and spreadsheet calls. Save dialog answers are scripted through saveAnswers. addRows
 * puts result rows straight into ListView3, as a count would leave them, and saved files go to a
 * temporary folder made fresh in init.
 */
#include "app/Form1.h"
#include "app/Settings.h"
#include "common/AppTitle.h"
#include "support/FakePlatform.h"
#include "support/FakeSpreadsheet.h"
#include "support/HeldWork.h"
#include "support/StartedForm.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace tallyfold;

class Form1ResultsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormEnvironment> m_env;
    // Where saved files go. It is replaced in init, so each test starts with an empty folder, and
    // QTemporaryDir removes the old one when it is destroyed.
    std::unique_ptr<QTemporaryDir> m_out;

    std::unique_ptr<Form1> start(FakePlatform& platform) { return m_env->start(platform); }

    // Result rows as the counting run leaves them; ticked as a click on the box ticks them.
    static void addRows(Form1& form, const QList<QStringList>& rows, const QList<int>& ticked)
    {
        ListModel& model = form.ListView3->items();
        for (const QStringList& row : rows) {
            const int i = model.add(row[0]);
            model.setSubItem(i, 1, row[1]);
        }
        for (int r : ticked)
            model.setData(model.index(r, 0), Qt::Checked, Qt::CheckStateRole);
    }

    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        // A failed open yields a marker that no expected contents equal, rather than an empty
        // array.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    // When no spreadsheet can be made, this message is shown first and kCommandMessage second,
    // whether or not rows are ticked.
    static const inline QString kTestMessage =
        QStringLiteral("Excel is not installed on this computer. You need to have it installed to use this "
                       "software without error.");
    static const inline QString kCommandMessage = QStringLiteral(
        "Excel is not installed on this computer. You need to have it installed to use this feature.");

private slots:
    void init()
    {
        m_env = std::make_unique<FormEnvironment>();
        m_out = std::make_unique<QTemporaryDir>();
    }

    void copyTakesTickedRowsAndClearEmptiesTheList()
    {
        FakePlatform platform;
        auto form = start(platform);
        platform.clipboard = QStringLiteral("before");
        // Neither an empty list nor a list with no tick touches the clipboard.
        form->PushButton9_Click(); // empty list
        addRows(*form, {{"apple", "3"}, {"banana split", "12"}}, {});
        form->PushButton9_Click(); // nothing ticked
        QVERIFY(platform.callsOf(QStringLiteral("clipboard")).empty());
        QCOMPARE(platform.clipboard, QStringLiteral("before"));

        form->ListView3->items().setData(form->ListView3->items().index(0, 0), Qt::Checked,
                                         Qt::CheckStateRole);
        form->PushButton9_Click();
        // Only the ticked row is copied, but the columns are padded to the widest cell of all
        // rows. "apple" pads to the 12 characters of "banana split", and "3" to the 2 of "12".
        // Each cell ends in a tab and the row in CR LF, with no header.
        QCOMPARE(platform.clipboard, QStringLiteral("apple       \t3 \t\r\n"));

        form->PushButton8_Click();
        QCOMPARE(form->ListView3->items().count(), 0);
        form->PushButton8_Click(); // an empty list: nothing to do, nothing reported
        QVERIFY(platform.errorReports().isEmpty());
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
    }

    void saveWritesTheNameAsTypedAndResetsTheWindow()
    {
        FakePlatform platform;
        auto form = start(platform);
        // Only apple is ticked, yet banana split still sets the first column's width.
        addRows(*form, {{"apple", "3"}, {"banana split", "12"}}, {0});
        const QString path = m_out->filePath(QStringLiteral("results")); // no extension added
        platform.saveAnswers.push_back(path);

        form->PushButton7_Click();

        const auto dialogs = platform.callsOf(QStringLiteral("save"));
        QCOMPARE(dialogs.size(), size_t(1));
        QCOMPARE(dialogs[0].title, QStringLiteral("Save"));
        QCOMPARE(dialogs[0].filters.size(), size_t(2));
        QCOMPARE(dialogs[0].filters[0].label, QStringLiteral("Text Files (*.txt)"));
        QCOMPARE(dialogs[0].filters[0].pattern, QStringLiteral("*.txt"));
        QCOMPARE(dialogs[0].filters[1].label, QStringLiteral("All Files (*.*)"));
        QCOMPARE(dialogs[0].filters[1].pattern, QStringLiteral("*.*"));
        // The header joins the width count: "Results" pads to 12 like "apple", and "3" now pads to
        // the 5 characters of "Count".
        QCOMPARE(contents(path), QByteArray("Results     \tCount\t\r\napple       \t3    \t\r\n"));
        // Exactly one file, under the name as it was answered.
        QCOMPARE(QDir(m_out->path()).entryList(QDir::Files), QStringList{QStringLiteral("results")});
        QVERIFY(platform.errorReports().isEmpty());
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
        // After the save, the progress bar is back at zero with its idle caption.
        QCOMPARE(form->progressPosition(), 0.0);
        QCOMPARE(form->progressCaption(), QStringLiteral("Progress Bar"));
    }

    // With another encoding stored than Windows-1252 the file is UTF-8, every character kept.
    void saveWritesUtf8UnderAnotherEncoding()
    {
        // Automatic is stored instead of Windows-1252, so the save is expected to write UTF-8.
        Settings::write(Settings::Key::Encoding, QStringLiteral("Automatic"));
        FakePlatform platform;
        auto form = start(platform);
        addRows(*form, {{QStringLiteral("\u65E5\u00E9"), "3"}}, {0});
        const QString path = m_out->filePath(QStringLiteral("results.txt"));
        platform.saveAnswers.push_back(path);
        form->PushButton7_Click();
        // Widths count characters, not bytes. The two-character entry is padded with five spaces
        // to the seven of "Results", and since no entry is wider, "Results" itself is not padded.
        QCOMPARE(contents(path), QByteArray("Results\tCount\t\r\n\xE6\x97\xA5\xC3\xA9     \t3    \t\r\n"));
        QVERIFY(platform.errorReports().isEmpty());
    }

    void cancelledSaveWritesNothing()
    {
        FakePlatform platform;
        auto form = start(platform);
        addRows(*form, {{"apple", "3"}}, {0});
        form->PushButton7_Click(); // no answer scripted: the dialog is cancelled
        QVERIFY(QDir(m_out->path()).isEmpty());
        QVERIFY(platform.errorReports().isEmpty());
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
    }

    void failedSaveIsReportedOnceWhileBusy()
    {
        FakePlatform platform;
        auto form = start(platform);
        addRows(*form, {{"apple", "3"}, {"pear", "4"}}, {0, 1});
        // The path lies inside a folder that does not exist, so the open for writing fails.
        platform.saveAnswers.push_back(m_out->filePath(QStringLiteral("missing/results.txt")));
        int pointerDuringReport = -1;
        // Records the pointer at the moment the error box is shown, which proves the busy pointer
        // is still on then.
        platform.onBox = [&](const FakePlatform::Call& call) {
            if (call.kind == QLatin1String("error"))
                pointerDuringReport = form->mousePointer();
        };

        form->PushButton7_Click();

        const QStringList reports = platform.errorReports();
        QCOMPARE(reports.size(), 1);
        // The report must carry the save routine's location. On a mismatch the whole report text
        // is printed.
        QVERIFY2(reports[0].contains(QStringLiteral(
                     "\r\nin Kestrune2021/08/31.modFile.SaveListviewProperlySpaced at line 156\r\r")),
                 qPrintable(reports[0]));
        QCOMPARE(pointerDuringReport, int(Form1::BusyPointer));
        // Afterwards the pointer and progress bar are reset, as after a successful save.
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
        QCOMPARE(form->progressPosition(), 0.0);
        QCOMPARE(form->progressCaption(), QStringLiteral("Progress Bar"));
        QVERIFY(!QFileInfo::exists(m_out->filePath(QStringLiteral("missing"))));
    }

    // While a save waits for a reader that does not read yet, a second save (text or CSV) is
    // ignored instead of opening another dialog and nesting a save inside the first, whichever
    // of the two is waiting.
    void secondSaveWhileOneWaitsIsIgnored_data()
    {
        QTest::addColumn<bool>("csvFirst");
        QTest::newRow("text save waiting") << false;
        QTest::newRow("CSV save waiting") << true;
    }
    void secondSaveWhileOneWaitsIsIgnored()
    {
        QFETCH(bool, csvFirst);
        FakePlatform platform;
        auto form = start(platform);
        const QString fifo = silentFifo(m_out->filePath(QStringLiteral("fifo")));
        // Opening the read end with O_NONBLOCK succeeds with no writer, so the FIFO has a reader
        // before any save. Nothing reads from it yet, so the save's write fills the pipe and
        // blocks.
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        QList<QStringList> rows;
        QList<int> ticked;
        // 5,000 ticked rows make far more text than a FIFO's buffer holds, so the first save
        // cannot finish before the drain starts.
        for (int i = 0; i < 5000; ++i) {
            rows << QStringList{QStringLiteral("a row of the results"), QStringLiteral("12")};
            ticked << i;
        }
        addRows(*form, rows, ticked);
        // Dialog answers in call order. The first save gets the FIFO; the other two paths would be
        // used only if a second dialog opened.
        platform.saveAnswers = {fifo, m_out->filePath(QStringLiteral("second.txt")),
                                m_out->filePath(QStringLiteral("second.csv"))};
        std::thread drain;
        WhenReady meanwhile(
            // Both saves show the busy pointer while they write; only the text save has a caption.
            [&] { return form->mousePointer() == int(Form1::BusyPointer); },
            [&] {
                // While the first save is busy, both save commands are tried, so each row tries a
                // second save of each kind. The drain starts only after both return, so the first
                // save stays blocked throughout.
                form->PushButtons[6]->click();
                findAction(*form, "actionSaveCsv")->trigger();
                drain = std::thread([reader] {
                    // The CSV save shows the busy pointer while it still builds its text, before
                    // it opens the FIFO: an end of file then only means no writer yet, so the
                    // drain ends at the first end of file after some bytes. It never blocks in a
                    // read, and after a minute without that end it closes the FIFO, so that a
                    // writer left waiting fails the save (and the test) instead of hanging it.
                    char buffer[65536];
                    bool gotBytes = false;
                    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                    while (std::chrono::steady_clock::now() < giveUp) {
                        // Waits at most 20 ms for data, so the loop keeps checking the deadline.
                        // The read that follows is non-blocking whatever poll reported.
                        pollfd ready{reader, POLLIN, 0};
                        ::poll(&ready, 1, 20);
                        // End of file before any bytes only means no writer yet, so the loop
                        // sleeps briefly instead of spinning. EAGAIN and EINTR just loop again;
                        // any other error ends the drain.
                        const ssize_t got = ::read(reader, buffer, sizeof buffer);
                        if (got > 0)
                            gotBytes = true;
                        else if (got == 0 && gotBytes)
                            break;
                        else if (got == 0)
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        else if (errno != EAGAIN && errno != EINTR)
                            break;
                    }
                    ::close(reader);
                });
            });

        if (csvFirst)
            findAction(*form, "actionSaveCsv")->trigger();
        else
            form->PushButtons[6]->click(); // Save Results As Text File

        // A joinable thread proves the busy action ran during the first save. Joining waits until
        // the save has closed the FIFO or the minute has run out.
        QVERIFY(drain.joinable());
        drain.join();
        // One save dialog in all: neither later command opened its own.
        QCOMPARE(platform.callsOf("save").size(), size_t(1));
        QVERIFY(!QFile::exists(m_out->filePath(QStringLiteral("second.txt"))));
        QVERIFY(!QFile::exists(m_out->filePath(QStringLiteral("second.csv"))));
        QVERIFY(platform.errorReports().isEmpty());
        // The status message counts all 5,000 rows, with or without a group separator depending on
        // the locale.
        QVERIFY(form->statusMessage().startsWith(QStringLiteral("Saved 5,000")) ||
                form->statusMessage().startsWith(QStringLiteral("Saved 5000")));
    }

    void missingSpreadsheetShowsBothMessages_data()
    {
        QTest::addColumn<bool>("withRows");
        QTest::newRow("empty list") << false;
        QTest::newRow("ticked rows") << true;
    }
    // No spreadsheetFactory is set, so no spreadsheet can be made. Both messages must appear
    // whether or not rows are ticked, each under the application title.
    void missingSpreadsheetShowsBothMessages()
    {
        QFETCH(bool, withRows);
        FakePlatform platform;
        auto form = start(platform);
        if (withRows)
            addRows(*form, {{"apple", "3"}}, {0});

        form->PushButton13_Click();

        QCOMPARE(platform.messages(), QStringList({kTestMessage, kCommandMessage}));
        for (const auto& call : platform.callsOf(QStringLiteral("message")))
            QCOMPARE(call.title, applicationTitle());
        QVERIFY(platform.errorReports().isEmpty());
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
    }

    // A factory is set but the list is empty. One spreadsheet is created and nothing is called on
    // it, and the one message shown is not the missing-spreadsheet text.
    void emptyResultsAreToldAfterTheTest()
    {
        FakePlatform platform;
        auto log = std::make_shared<SpreadsheetLog>();
        platform.spreadsheetFactory = fakeSpreadsheetFactory(log);
        auto form = start(platform);

        form->PushButton13_Click();

        QCOMPARE(log->created, 1);
        QVERIFY(log->calls.isEmpty());
        QCOMPARE(platform.messages().size(), 1); // that there is nothing to hand over
        QVERIFY(platform.messages()[0] != kTestMessage);
        QVERIFY(platform.errorReports().isEmpty());
    }

    void transferWritesTheSheetWhileBusy()
    {
        FakePlatform platform;
        auto log = std::make_shared<SpreadsheetLog>();
        platform.spreadsheetFactory = fakeSpreadsheetFactory(log);
        auto form = start(platform);
        // Rows 0 and 2 are ticked, and the third row's count begins with "=".
        addRows(*form, {{"apple", "3"}, {"banana split", "12"}, {"pear", "=4"}}, {0, 2});
        QList<int> pointers; // at each creation: the test's, then the transfer's
        platform.onBox = [&](const FakePlatform::Call& call) {
            if (call.kind == QLatin1String("spreadsheet"))
                pointers << form->mousePointer();
        };

        form->PushButton13_Click();

        QCOMPARE(log->created, 2);
        // The first creation happens under the default pointer, and the transfer's under the busy
        // one.
        QCOMPARE(pointers, QList<int>({Form1::DefaultPointer, Form1::BusyPointer}));
        // Each list row lands one sheet row lower, below the header: list row 0 goes to sheet row
        // 2 and list row 2 to row 4, so the unticked banana leaves row 3 empty. "=4" reaches the
        // sheet as "#4", in the same form as "#3".
        QCOMPARE(log->calls, QStringList({"workbook", "1,1 Results", "1,2 Count", "2,1 apple", "2,2 #3",
                                          "4,1 pear", "4,2 #4", "autofit", "visible"}));
        // A successful transfer shows no message.
        QVERIFY(platform.messages().isEmpty());
        QVERIFY(platform.errorReports().isEmpty());
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
    }
};

QTEST_MAIN(Form1ResultsTest)
#include "Form1ResultsTest.moc"
