/*
 * Checks how the main form builds its two input lists: typed entries, files picked in an open
 * dialog, a folder scan filtered by extension, list files loaded line by line, and the sample
 * files and sample entries. Each test starts a fresh form from a fresh environment on a
 * FakePlatform, which hands out queued answers for input prompts, open and folder dialogs and
 * yes/no questions, and records every box so the prompts, titles and defaults can be compared. The
 * settings are read back through stored() to check what each command writes, with the extension
 * and last folder becoming the next defaults. Several tests act from inside a running command,
 * through queued calls, timers or FIFOs, to show that clicks made while the form is busy are
 * ignored and the busy pointer is restored at the end.
 */
#include "app/Form1.h"
#include "app/Settings.h"
#include "common/AppTitle.h"
#include "common/Paths.h"
#include "lists/SampleData.h"
#include "support/FakePlatform.h"
#include "support/FileAccess.h"
#include "support/StartedForm.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tallyfold;

class Form1InputListsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormEnvironment> m_env;
    // A temporary folder per test for the files and trees that the scans and loads read.
    std::unique_ptr<QTemporaryDir> m_work;

    std::unique_ptr<Form1> start(FakePlatform& platform) { return m_env->start(platform); }

    // Reads one stored setting by name; a key that was never written comes back as the "<missing>"
    // marker, which an empty stored value does not.
    static QString stored(const char* key) { return FormEnvironment::stored(key); }

    // Creates any missing parent folders, then writes the bytes; aborts the whole test run if the
    // file cannot be written, since every later check would be meaningless.
    QString file(const QString& relative, const QByteArray& bytes = "x")
    {
        const QString path = m_work->filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        out.write(bytes);
        return path;
    }

    // Three empty files in the program folder's Samples folder, created in this order; the
    // returned paths keep it, and the snapshot tests compare against that order joined by '|'.
    QStringList makeSamples()
    {
        const QString samples = m_env->programFolder() + QStringLiteral("/Samples/");
        QDir().mkpath(samples);
        QStringList paths;
        for (const char* name : {"Alpha.txt", "beta.txt", "Gamma notes"}) {
            QFile out(samples + QLatin1String(name));
            if (!out.open(QIODevice::WriteOnly))
                qFatal("cannot write a sample");
            paths << samples + QLatin1String(name);
        }
        return paths;
    }

    // The extension prompt, with its CR CR line break, shared by the tests that compare the input
    // box text.
    static const QString kExtensionPrompt;

private slots:
    void init()
    {
        // QtTest calls init before each test function, so settings and files written by one test
        // do not reach the next.
        m_env = std::make_unique<FormEnvironment>();
        m_work = std::make_unique<QTemporaryDir>();
    }

    void addTextKeepsTheAnswerExactlyAndCancelAddsNothing()
    {
        FakePlatform platform;
        auto form = start(platform);
        // A null QString is a cancelled prompt; "  " is an answer made only of spaces and is kept
        // as it is.
        platform.inputAnswers = {QStringLiteral("  "), QString(), QStringLiteral("two  words ")};
        for (int i = 0; i < 3; ++i)
            form->PushButton6_Click();
        // Neither the spaces-only answer nor the inner and trailing spaces are trimmed, and the
        // cancelled prompt adds no row.
        QCOMPARE(form->ListView2->items().texts(), (QStringList{"  ", "two  words "}));
        const auto prompts = platform.callsOf(QStringLiteral("input"));
        QCOMPARE(prompts.size(), size_t(3));
        QCOMPARE(prompts[0].text, QStringLiteral("Enter keyword to add: "));
        QCOMPARE(prompts[0].title, applicationTitle());
        QCOMPARE(prompts[0].defaultAnswer, QString());
    }

    void addFilesKeepsTheDialogsOrderAndCancelAddsNothing()
    {
        FakePlatform platform;
        auto form = start(platform);
        form->ListView1->items().add(QStringLiteral("/data/b.txt"));
        // One dialog answer holding three paths; the second click finds no answer left, which the
        // fake treats as a cancel.
        platform.openAnswers = {{"/data/b.txt", "/data/a.txt", "/data/no dot"}};
        form->PushButton4_Click();
        form->PushButton4_Click(); // cancelled
        // The dialog's order is kept, not sorted, and a path already listed is added again.
        QCOMPARE(form->ListView1->items().texts(),
                 (QStringList{"/data/b.txt", "/data/b.txt", "/data/a.txt", "/data/no dot"}));
        const auto dialogs = platform.callsOf(QStringLiteral("open"));
        QCOMPARE(dialogs.size(), size_t(2));
        QCOMPARE(dialogs[0].title, QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"));
        QCOMPARE(dialogs[0].filters.size(), size_t(1));
        QCOMPARE(dialogs[0].filters[0].label, QStringLiteral("All Files (*.*)"));
        QCOMPARE(dialogs[0].filters[0].pattern, QStringLiteral("*.*"));
        QVERIFY(platform.messages().isEmpty());
        QVERIFY(platform.errorReports().isEmpty());
    }

    void folderScanAsksStoresAndListsInWalkOrder()
    {
        // The extension test ignores case, so b.TXT is kept; c.doc is left out for "txt".
        file(QStringLiteral("tree/b.TXT"));
        file(QStringLiteral("tree/a.txt"));
        file(QStringLiteral("tree/c.doc"));
        // Files whose names start with '.' or '~' are not listed, but the files inside the .dots
        // folder are.
        file(QStringLiteral("tree/.hidden.txt"));
        file(QStringLiteral("tree/~lock.txt"));
        file(QStringLiteral("tree/sub/d.txt"));
        file(QStringLiteral("tree/sub/deeper/e.txt"));
        file(QStringLiteral("tree/.dots/f.txt"));
        const QString tree = m_work->filePath(QStringLiteral("tree"));
        FakePlatform platform;
        auto form = start(platform);
        platform.inputAnswers = {QStringLiteral("txt"), QStringLiteral("doc")};
        platform.folderAnswers = {tree, tree};
        form->PushButton1_Click();
        // Walk order: a folder's own files by name first, then its subfolders by name, each walked
        // fully before the next.
        QCOMPARE(form->ListView1->items().texts(),
                 (QStringList{tree + "/a.txt", tree + "/b.TXT", tree + "/.dots/f.txt", tree + "/sub/d.txt",
                              tree + "/sub/deeper/e.txt"}));
        QCOMPARE(stored("Extension"), QStringLiteral("txt"));
        QCOMPARE(stored("LastFolder"), tree);
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
        // The second scan asks "doc" and appends only c.doc after the five rows of the first.
        form->PushButton1_Click(); // the stored answers are the next defaults; rows are appended
        QCOMPARE(form->ListView1->items().count(), 6);
        // text() is 1-based, so row 6 is the first row the second scan added.
        QCOMPARE(form->ListView1->items().text(6), tree + "/c.doc");

        const auto prompts = platform.callsOf(QStringLiteral("input"));
        QCOMPARE(prompts.size(), size_t(2));
        QCOMPARE(prompts[0].text, kExtensionPrompt);
        QCOMPARE(prompts[0].title, applicationTitle());
        // With nothing stored the extension prompt offers "*"; after the first scan it offers the
        // stored "txt".
        QCOMPARE(prompts[0].defaultAnswer, QStringLiteral("*"));
        QCOMPARE(prompts[1].defaultAnswer, QStringLiteral("txt"));
        const auto folders = platform.callsOf(QStringLiteral("folder"));
        QCOMPARE(folders.size(), size_t(2));
        QCOMPARE(folders[0].text, QStringLiteral("Please select folder:"));
        // The fake records the folder dialog's starting folder in the title field: empty before
        // any folder is stored, then the stored tree.
        QCOMPARE(folders[0].title, QString()); // the initial folder
        QCOMPARE(folders[1].title, tree);
        QVERIFY(platform.messages().isEmpty());
        QVERIFY(platform.errorReports().isEmpty());
    }

    void cancelledPromptsStoreOnlyWhatWasAnswered()
    {
        FakePlatform platform;
        auto form = start(platform);
        // No answers are queued, so the extension prompt is cancelled, nothing is stored and the
        // folder dialog is never opened.
        form->PushButton1_Click(); // extension prompt cancelled
        QCOMPARE(stored("Extension"), QStringLiteral("<missing>"));
        QVERIFY(platform.callsOf(QStringLiteral("folder")).empty());

        Settings::write(Settings::Key::LastFolder, QStringLiteral("/old"));
        platform.inputAnswers = {QStringLiteral("csv")};
        // The extension is stored as soon as it is answered, before the folder dialog; cancelling
        // that dialog keeps the earlier LastFolder.
        form->PushButton1_Click(); // folder dialog cancelled
        QCOMPARE(stored("Extension"), QStringLiteral("csv"));
        QCOMPARE(stored("LastFolder"), QStringLiteral("/old"));
        QCOMPARE(form->ListView1->items().count(), 0);
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
    }

    void clicksDuringAScanAreIgnored()
    {
        file(QStringLiteral("tree/a.txt"));
        const QString tree = m_work->filePath(QStringLiteral("tree"));
        FakePlatform platform;
        auto form = start(platform);
        form->ListView1->items().add(QStringLiteral("/listed/before.txt"));
        platform.inputAnswers = {QStringLiteral("*"), QStringLiteral("*")};
        platform.folderAnswers = {tree, tree};
        // Posted before the click, so it is delivered by the scan's own event loop, ahead of the
        // walk's end.
        bool ranDuringScan = false;
        // Queued so that it runs inside the scan's own event loop, where the form shows the busy
        // pointer and reports a scan in progress.
        QMetaObject::invokeMethod(
            form.get(),
            [&] {
                ranDuringScan = form->mousePointer() == Form1::BusyPointer && form->scanInProgress();
                // A second scan and the file list's Clear List, both clicked mid-scan; the checks
                // below show neither took effect.
                form->PushButton1_Click();
                form->PushButton11_Click();
            },
            Qt::QueuedConnection);
        form->PushButton1_Click();
        QVERIFY(ranDuringScan);
        // Only the outer scan prompted for an extension, so the inner click returned before asking
        // anything.
        QCOMPARE(platform.callsOf(QStringLiteral("input")).size(), size_t(1));
        // The row listed before the scan survives the ignored Clear List, and the scan appends
        // after it.
        QCOMPARE(form->ListView1->items().texts(), (QStringList{"/listed/before.txt", tree + "/a.txt"}));
        QVERIFY(!form->scanInProgress());
    }

    // Run as an ordinary user: twelve folders that may not be read are left out, as the walk
    // leaves them, and named after the scan in one message, cut short after ten. A file whose
    // name is not UTF-8 is listed with its bytes.
    void folderScanNamesTheFoldersLeftOutInOneMessage()
    {
        file(QStringLiteral("tree/a.txt"));
        const QString tree = m_work->filePath(QStringLiteral("tree"));
        // The name is built from raw bytes with a byte that is not valid UTF-8, so it is created
        // through POSIX open rather than QFile.
        const QByteArray odd = encodePath(tree) + "/caf\xe9.txt";
        const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        QStringList locked;
        for (int i = 1; i <= 12; ++i) {
            // Two-digit names, locked01 to locked12, sort in the same order as this list, so the
            // first ten here are the ten the message names.
            locked << tree + QStringLiteral("/locked%1").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(QDir().mkpath(locked.back() + QStringLiteral("/inner")));
            // No permissions at all, so the walk cannot list these folders or the inner folder
            // below them.
            QVERIFY(QFile::setPermissions(locked.back(), {}));
        }
        // Runs at every exit of the test, including a failed check, so the temporary folder can be
        // removed afterwards.
        const auto unlocked = qScopeGuard([&] {
            ::unlink(odd.constData()); // Qt cannot name it to remove it
            for (const QString& folder : std::as_const(locked))
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        const QFileDevice::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        // The work folder is opened to everyone so the ordinary user can walk into it.
        QVERIFY(QFile::setPermissions(m_work->path(), open));
        FakePlatform platform;
        auto form = start(platform);
        // The settings are written during the command, by the ordinary user too.
        Settings::write(Settings::Key::Extension, QStringLiteral("*"));
        const QFileInfo ini(QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarnwick"),
                                      QStringLiteral("Tallyfold"))
                                .fileName());
        QVERIFY(QFile::setPermissions(QFileInfo(ini.path()).path(), open));
        QVERIFY(QFile::setPermissions(ini.path(), open));
        QVERIFY(QFile::setPermissions(ini.filePath(), open));
        platform.inputAnswers = {QStringLiteral("txt")};
        platform.folderAnswers = {tree};
        {
            // Only the click runs inside this scope; the checks after it run outside.
            const OrdinaryUserFiles asUser;
            form->PushButton1_Click();
        }
        // The odd file is listed under decodePath of its raw bytes, after a.txt.
        QCOMPARE(form->ListView1->items().texts(), (QStringList{tree + "/a.txt", decodePath(odd)}));
        QVERIFY(platform.errorReports().isEmpty());
        // Folders that could not be read are no error: nothing is reported, and the chosen folder
        // is still stored.
        QCOMPARE(stored("LastFolder"), tree);
        QString expected = QStringLiteral(
            "Some folders could not be read, so files in them or below them were not added:\n");
        for (int i = 0; i < 10; ++i)
            expected += QLatin1Char('\n') + locked[i] + QStringLiteral(": Permission denied");
        // Ten folders are named one per line, each with its error text, and the other two are
        // summed up in the last line.
        expected += QStringLiteral("\n... and 2 more folder(s).");
        QCOMPARE(platform.messages(), QStringList{expected});
        QCOMPARE(platform.callsOf(QStringLiteral("message"))[0].title, applicationTitle());
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
    }

    void folderScanReportsAFolderThatVanishedAtItsListing()
    {
        FakePlatform platform;
        auto form = start(platform);
        platform.inputAnswers = {QStringLiteral("*")};
        // The chosen folder does not exist, so the scan fails at its first listing.
        platform.folderAnswers = {m_work->filePath(QStringLiteral("gone"))};
        form->PushButton1_Click();
        const QStringList reports = platform.errorReports();
        QCOMPARE(reports.size(), 1);
        // The report starts with the system error text and then names the command where it failed.
        QVERIFY2(reports[0].startsWith(
                     QStringLiteral("No such file or directory\r\nin "
                                    "Kestrune2021/08/31.Form1.PushButton1_Click at line 120\r\r")),
                 qPrintable(reports[0]));
        // A failed scan shows the error report only, without the message about folders left out.
        QVERIFY(platform.messages().isEmpty());
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
    }

    void loadListFilesGoesOnPastAMissingOne()
    {
        // The first file ends with CR LF and gives no empty entry; the second uses LF alone and
        // its final LF leaves an empty last entry.
        const QString first = file(QStringLiteral("lists/first.txt"), "one\r\ntwo\r\n");
        const QString second = file(QStringLiteral("lists/second.txt"), "three\nfour\n");
        FakePlatform platform;
        auto form = start(platform);
        // The missing file between two readable ones shows "File not found" once, and the file
        // after it is still loaded.
        platform.openAnswers = {{first, m_work->filePath(QStringLiteral("lists/gone.txt")), second}};
        form->PushButton3_Click();
        QCOMPARE(form->ListView2->items().texts(), (QStringList{"one", "two", "three", "four", ""}));
        QCOMPARE(platform.messages(), QStringList{QStringLiteral("File not found")});
        QCOMPARE(platform.callsOf(QStringLiteral("message"))[0].title, applicationTitle());
        const auto dialogs = platform.callsOf(QStringLiteral("open"));
        QCOMPARE(dialogs[0].title, QStringLiteral("Load List(s) - Hold Ctrl to select multiple list files"));
        QCOMPARE(dialogs[0].filters.size(), size_t(2));
        QCOMPARE(dialogs[0].filters[0].label, QStringLiteral("Text Files (*.txt)"));
        QCOMPARE(dialogs[0].filters[0].pattern, QStringLiteral("*.txt"));
        QCOMPARE(dialogs[0].filters[1].label, QStringLiteral("All Files (*.*)"));
        QCOMPARE(dialogs[0].filters[1].pattern, QStringLiteral("*.*"));
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
        QVERIFY(platform.errorReports().isEmpty());
    }

    // List files are read in the stored text encoding, as the counted files are.
    void listFilesFollowTheStoredEncoding()
    {
        // The same bytes give different entries depending on the stored encoding, as the two
        // expected lists show.
        const QString list = file(QStringLiteral("lists/utf8.txt"), "caf\xC3\xA9\r\n\xE6\x97\xA5");
        const QStringList utf8{QStringLiteral("caf\u00E9"), QStringLiteral("\u65E5")};
        const QStringList cp1252{QStringLiteral("caf\u00C3\u00A9"), QStringLiteral("\u00E6\u2014\u00A5")};
        // Each pass writes the encoding before starting the form, so each load reads it from the
        // settings.
        for (const QString& encoding : {QStringLiteral("Windows-1252"), QStringLiteral("UTF-8")}) {
            Settings::write(Settings::Key::Encoding, encoding);
            FakePlatform platform;
            auto form = start(platform);
            platform.openAnswers = {{list}};
            form->PushButton3_Click();
            QCOMPARE(form->ListView2->items().texts(), encoding == QLatin1String("UTF-8") ? utf8 : cp1252);
        }
    }

    // A long list shows rows that come close behind the last ones to its view in batches; the end
    // of a load shows every row it added.
    void theEndOfALoadShowsEveryRow()
    {
        QByteArray many;
        // One row more than kShowAtOnceRows, then two more from a second file, so the load ends
        // with kShowAtOnceRows + 3 rows.
        for (int i = 0; i < ListModel::kShowAtOnceRows + 1; ++i)
            many += "e" + QByteArray::number(i) + "\r\n";
        FakePlatform platform;
        auto form = start(platform);
        ListModel& entries = form->ListView2->items();
        // Once shown, as after a slow layout of the view: rows that follow would wait a minute.
        connect(&entries, &QAbstractItemModel::rowsInserted, form.get(),
                [&entries] { entries.setShowInterval(60'000); });
        platform.openAnswers = {
            {file(QStringLiteral("many.txt"), many), file(QStringLiteral("few.txt"), "a\r\nb")}};
        form->PushButton3_Click();
        QCOMPARE(entries.count(), ListModel::kShowAtOnceRows + 3);
        // The view's row count equals the list's, so every added row was shown when the command
        // returned.
        QCOMPARE(entries.rowCount(), entries.count());
    }

    // failing: a folder, a file with an entry above 1 MiB after one ordinary entry, or an endless
    // source without line ends.
    void listFileFailuresAreReportedAndLoadingGoesOn_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<bool>("several");
        QTest::addColumn<int>("line");
        // A folder fails with the system's "Is a directory" text; the report's position value
        // changes when several files are picked.
        QTest::newRow("folder, one file") << "folder" << false << 120;
        QTest::newRow("folder, several files") << "folder" << true << 134;
        QTest::newRow("entry above its limit, one file") << "long" << false << 120;
        QTest::newRow("entry above its limit, several files") << "long" << true << 134;
        QTest::newRow("endless, several files") << "endless" << true << 134;
    }
    void listFileFailuresAreReportedAndLoadingGoesOn()
    {
        QFETCH(QString, failing);
        QFETCH(bool, several);
        QFETCH(int, line);
        const QString list = file(QStringLiteral("list.txt"), "kept");
        QString path = m_work->path();
        QString description = QStringLiteral("Is a directory");
        QStringList rows;
        if (failing == QLatin1String("long")) {
            // One ordinary line, then 1 MiB plus one byte without a line end: the entry before the
            // limit is kept and the long one is not added.
            path = file(QStringLiteral("long.txt"), "before\r\n" + QByteArray((1 << 20) + 1, 'x'));
            rows << QStringLiteral("before"); // the entries before the limit stay
        } else if (failing == QLatin1String("endless"))
            path = QStringLiteral("/dev/zero");
        if (failing != QLatin1String("folder"))
            description = path + QStringLiteral(": an entry is longer than 1 MiB, the limit for one entry");
        // With several files the readable list after the failing one is still loaded, so "kept"
        // ends the expected rows.
        if (several)
            rows << QStringLiteral("kept");
        FakePlatform platform;
        auto form = start(platform);
        platform.openAnswers = {several ? QStringList{path, list} : QStringList{path}};
        form->PushButton3_Click();
        const QStringList reports = platform.errorReports();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].startsWith(
                     QStringLiteral("%1\r\nin Kestrune2021/08/31.Form1.PushButton3_Click at line %2\r\r")
                         .arg(description)
                         .arg(line)),
                 qPrintable(reports[0]));
        QCOMPARE(form->ListView2->items().texts(), rows);
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
    }

    void aListFileWhoseOpenBlocksLeavesTheWindowAnswering()
    {
        // A FIFO's open waits for a writer. The window goes on handling events meanwhile (here the
        // writer's own), and a second load is not started inside the first.
        const QByteArray fifo = QFile::encodeName(m_work->filePath(QStringLiteral("fifo")));
        // mkfifo returns 0 on success; the reader's open on this FIFO then waits until some writer
        // opens it.
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        FakePlatform platform;
        auto form = start(platform);
        platform.openAnswers = {{QFile::decodeName(fifo)}};
        int pointerMeanwhile = -1;
        QTimer writer;
        // Polls every 5 ms; a non-blocking write-only open of a FIFO fails while no reader has it
        // open, so it succeeds only once the load is waiting to read.
        connect(&writer, &QTimer::timeout, form.get(), [&] {
            // Opens once the reading thread waits in its own open.
            const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return;
            writer.stop();
            // Sampled from inside the load's event loop: the form shows the busy pointer while the
            // open waits.
            pointerMeanwhile = form->mousePointer();
            // Clicked during the first load; only one open dialog is recorded, so this second load
            // never started.
            form->PushButton3_Click();
            // Eight bytes without a final line end; closing the write end ends the read with the
            // entries "one" and "two".
            QCOMPARE(::write(fd, "one\r\ntwo", 8), ssize_t(8));
            ::close(fd);
        });
        writer.start(5);
        form->PushButton3_Click();
        QCOMPARE(form->ListView2->items().texts(), (QStringList{"one", "two"}));
        QCOMPARE(pointerMeanwhile, int(Form1::BusyPointer));
        QCOMPARE(platform.callsOf(QStringLiteral("open")).size(), size_t(1));
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
        QVERIFY(!form->loadInProgress());
        QVERIFY(platform.errorReports().isEmpty());
    }

    void firstStartRecordsTheSampleFiles()
    {
        const QStringList samples = makeSamples();
        FakePlatform platform;
        auto form = start(platform);
        // The record is written at the first start; it is not plain text, since the folder name
        // does not appear in it.
        const QString snapshot = stored("Snapshot");
        QVERIFY(!snapshot.isEmpty());
        QVERIFY(!snapshot.contains(QStringLiteral("Samples")));
        // Unscrambled with the program's key, the record is the sample paths in their creation
        // order joined by '|'.
        QCOMPARE(UnscrambleText(snapshot, scrambleKey()), samples.join(QLatin1Char('|')));
        // A later start keeps the first record, even when the folder has changed since.
        QFile::remove(samples[0]);
        auto again = start(platform);
        // The second start sees one sample fewer but keeps the first record unchanged.
        QCOMPARE(stored("Snapshot"), snapshot);
        QVERIFY(platform.errorReports().isEmpty());
    }

    void sampleFilesAreAddedOnceAndTheQuestionIsAskedEveryTime()
    {
        const QStringList samples = makeSamples();
        FakePlatform platform;
        auto form = start(platform);
        // The recorded list is still used; a recorded file that no longer exists is skipped
        // without a message or report.
        QFile::remove(samples[1]); // deleted after the first start: skipped without a message
        QFile out(m_env->programFolder() + QStringLiteral("/Samples/added later.txt"));
        QVERIFY(out.open(QIODevice::WriteOnly)); // never recorded, so never loaded
        out.close();
        // Already listed, so the sample button does not add it again.
        form->ListView1->items().add(samples[2]);
        // The first question is answered No and the second Yes; the question comes on every click.
        platform.yesNoAnswers = {false, true};
        form->PushButton12_Click();
        form->PushButton12_Click();
        // Only samples[0] is added, and only once over two clicks: samples[1] is gone, samples[2]
        // was listed, and "added later.txt" is not in the record.
        QCOMPARE(form->ListView1->items().texts(), (QStringList{samples[2], samples[0]}));
        const auto questions = platform.callsOf(QStringLiteral("yesno"));
        QCOMPARE(questions.size(), size_t(2));
        QCOMPARE(
            questions[0].text,
            QStringLiteral("Would you like this software to open the folder where these sample files are "
                           "stored (so that you can view them before working with them)?"));
        QCOMPARE(questions[0].title, applicationTitle());
        const auto opened = platform.callsOf(QStringLiteral("openFolder"));
        QCOMPARE(opened.size(), size_t(1)); // only after the Yes
        QCOMPARE(opened[0].text, m_env->programFolder() + QStringLiteral("/Samples"));
        QVERIFY(platform.messages().isEmpty());
        QVERIFY(platform.errorReports().isEmpty());
    }

    void handEditedSnapshotStillLoadsAndAsks()
    {
        const QStringList samples = makeSamples();
        FakePlatform platform;
        auto form = start(platform);
        // A character outside the code page at the end of the record spoils only the last path.
        Settings::write(Settings::Key::Snapshot, stored("Snapshot") + QStringLiteral("\u65E5"));
        form->PushButton12_Click();
        QCOMPARE(form->ListView1->items().texts(), samples.mid(0, 2));
        QCOMPARE(platform.callsOf(QStringLiteral("yesno")).size(), size_t(1));
        QVERIFY(platform.errorReports().isEmpty());
    }

    void missingSampleFolderRecordsNothingAndStillAsks()
    {
        FakePlatform platform;
        auto form = start(platform);
        // With no Samples folder the record is still written, and it is empty.
        QCOMPARE(stored("Snapshot"), QString()); // written, and empty
        form->PushButton12_Click();
        QCOMPARE(form->ListView1->items().count(), 0);
        QCOMPARE(platform.callsOf(QStringLiteral("yesno")).size(), size_t(1));
        // Once the folder holds files, the next start records them.
        const QStringList samples = makeSamples();
        // The next start finds an empty record and records the samples that now exist, so an empty
        // record does not count as a first record kept.
        auto again = start(platform);
        QCOMPARE(UnscrambleText(stored("Snapshot"), scrambleKey()), samples.join(QLatin1Char('|')));
    }

    void sampleEntriesAreAppendedOnEveryClick()
    {
        FakePlatform platform;
        auto form = start(platform);
        form->PushButton10_Click();
        form->PushButton10_Click();
        // Each click appends the same two sample entries, even when they are already listed.
        QCOMPARE(form->ListView2->items().texts(), (QStringList{"e", "test", "e", "test"}));
    }

    void clearListsEmptyTheirOwnListOnly()
    {
        FakePlatform platform;
        auto form = start(platform);
        form->ListView1->items().add(QStringLiteral("/a.txt"));
        form->ListView2->items().add(QStringLiteral("e"));
        // The busy pointer alone makes the form ignore the clear click, with no command running.
        form->setMousePointer(Form1::BusyPointer);
        form->PushButton11_Click(); // ignored while busy
        QCOMPARE(form->ListView1->items().count(), 1);
        form->setMousePointer(Form1::DefaultPointer);
        form->PushButton11_Click();
        QCOMPARE(form->ListView1->items().count(), 0);
        QCOMPARE(form->ListView2->items().count(), 1);
        // The entries list has its own clear button, which leaves the file list as it is.
        form->PushButton5_Click();
        QCOMPARE(form->ListView2->items().count(), 0);
    }
};

// The CR CR pair is the line break this prompt shows before its hint.
const QString Form1InputListsTest::kExtensionPrompt = QStringLiteral(
    "Enter file extension to load:\r\r(* for all files, txt for all txt files, doc for all doc files, "
    "etc.)");

QTEST_MAIN(Form1InputListsTest)
#include "Form1InputListsTest.moc"
