// The matching options in the window: the Count menu stores them, the next count reads them, the
// status bar names those in force, and a file that looks like UTF-8 under the default encoding
// brings one hint.
#include "app/Form1.h"
#include "app/Settings.h"
#include "common/ErrorReport.h"
#include "support/FakePlatform.h"
#include "support/FileAccess.h"
#include "support/HeldWork.h"
#include "support/StartedForm.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tallyfold;

namespace {
// The entry most rows count. Its last letter lies outside ASCII, so a UTF-8 file's bytes for it do
// not read back as the same word under Windows-1252, while the rest of the word is plain ASCII.
const QString kCafe = QStringLiteral("caf\u00E9");
} // namespace

// Each private slot is one Qt Test function, and the _data slots supply its rows. init builds a
// new FormEnvironment before each one, so every run starts from an environment of its own.
class Form1MatchOptionsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormEnvironment> m_env;

    // Separate counts without file names, so that a row reads "entry=count".
    std::unique_ptr<Form1> start(FakePlatform& platform, const QStringList& files, const QStringList& entries)
    {
        // Files go into ListView1 and entries into ListView2, and the count's rows land in
        // ListView3. With Option2 clicked and Check1 off, each file gives one row per entry, as
        // the hint test's 3 × entries check relies on.
        auto form = m_env->start(platform);
        form->Option2->click();
        form->Check1->setChecked(false);
        form->ListView1->items().addRows(files);
        form->ListView2->items().addRows(entries);
        return form;
    }

    // The menu's checks, as "1252", "UTF-8" or "Automatic", then "i" and "w" where checked.
    static QString checks(Form1& form)
    {
        // Builds the summary from each name's suffix. "actionEncoding" has 14 characters, so
        // mid(14) turns "actionEncodingUtf8" into "Utf8" and "actionEncoding1252" into "1252". If
        // two encodings were checked at once, both suffixes would run together and no expected
        // value would match.
        QString shown;
        for (const char* name : {"actionEncoding1252", "actionEncodingUtf8", "actionEncodingAutomatic"})
            if (findAction(form, name)->isChecked())
                shown += QLatin1String(name).mid(14);
        if (findAction(form, "actionIgnoreCase")->isChecked())
            shown += QStringLiteral(" i");
        if (findAction(form, "actionWholeWords")->isChecked())
            shown += QStringLiteral(" w");
        return shown;
    }

private slots:
    // Qt Test calls this before every test function and every data row, so each row gets a fresh
    // FormEnvironment and the previous one is destroyed.
    void init() { m_env = std::make_unique<FormEnvironment>(); }

    // The text "café CAFÉ cafés the theme The" is written as UTF-8. Read that way, "café" is found
    // in "café" and "cafés" (2), ignore case adds "CAFÉ" (3), and whole words keeps only the lone
    // "café" (1). "the" goes the same way: the and theme (2), plus The (3), then the alone (1).
    // Under Windows-1252 the UTF-8 "é" reads as two characters, so "café" counts 0.
    void theMenuStoresTheOptionsAndTheNextCountUsesThem_data()
    {
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("stored"); // Encoding, IgnoreCase, WholeWords as the file holds them
        QTest::addColumn<QString>("indicator");
        QTest::addColumn<QStringList>("counts"); // of "café" and "the"
        // Marks a key the file never received. A toggle switched back off is written as "False",
        // as the last row shows, rather than removed, so only untouched options stay missing.
        const QString none = QStringLiteral("<missing>");
        QTest::newRow("defaults") << QStringList{} << "1252" << QStringList{none, none, none} << ""
                                  << QStringList{"0", "2"};
        QTest::newRow("UTF-8") << QStringList{"actionEncodingUtf8"} << "Utf8"
                               << QStringList{"UTF-8", none, none} << "UTF-8" << QStringList{"2", "2"};
        QTest::newRow("UTF-8, ignore case")
            << QStringList{"actionEncodingUtf8", "actionIgnoreCase"} << "Utf8 i"
            << QStringList{"UTF-8", "True", none} << "UTF-8 \u00B7 Ignore case" << QStringList{"3", "3"};
        QTest::newRow("UTF-8, whole words")
            << QStringList{"actionEncodingUtf8", "actionWholeWords"} << "Utf8 w"
            << QStringList{"UTF-8", none, "True"} << "UTF-8 \u00B7 Whole words" << QStringList{"1", "1"};
        // Choosing 1252 after Automatic unchecks Automatic. The default encoding is left out of
        // the indicator, which then names only the two switches, joined by a middle dot. With
        // ignore case and whole words, "the" counts "the" and "The" (2).
        QTest::newRow("all three, then Windows-1252 again")
            << QStringList{"actionEncodingAutomatic", "actionIgnoreCase", "actionWholeWords",
                           "actionEncoding1252"}
            << "1252 i w" << QStringList{"Windows-1252", "True", "True"} << "Ignore case \u00B7 Whole words"
            << QStringList{"0", "2"};
        // Toggling ignore case and whole words twice leaves both off, yet stored as "False".
        // Automatic, unlike the default, is named in the indicator, and it finds the UTF-8 "café"
        // just as UTF-8 does (2).
        QTest::newRow("Automatic, the others on and off again")
            << QStringList{"actionIgnoreCase", "actionEncodingAutomatic", "actionWholeWords",
                           "actionIgnoreCase", "actionWholeWords"}
            << "Automatic" << QStringList{"Automatic", "False", "False"} << "Automatic encoding"
            << QStringList{"2", "2"};
    }
    void theMenuStoresTheOptionsAndTheNextCountUsesThem()
    {
        QFETCH(QStringList, chosen);
        QFETCH(QString, menu);
        QFETCH(QStringList, stored);
        QFETCH(QString, indicator);
        QFETCH(QStringList, counts);
        const QString text = QStringLiteral("caf\u00E9 CAF\u00C9 caf\u00E9s the theme The");
        FakePlatform platform;
        auto form = start(platform, {m_env->writeFile(QStringLiteral("one.txt"), text.toUtf8())},
                          {kCafe, QStringLiteral("the")});
        // Actions are triggered directly, in the row's order, so a later choice overrides an
        // earlier one.
        for (const QString& name : chosen)
            findAction(*form, qPrintable(name))->trigger();

        QCOMPARE(checks(*form), menu);
        QCOMPARE(form->statusMatchOptions(), indicator);
        QCOMPARE((QStringList{FormEnvironment::stored("Encoding"), FormEnvironment::stored("IgnoreCase"),
                              FormEnvironment::stored("WholeWords")}),
                 stored);

        // PushButtons[1] runs the count. The form was started before any option was chosen, so
        // matching numbers show the count read the options just stored.
        form->PushButtons[1]->click();
        QCOMPARE(resultRowTexts(*form),
                 (QStringList{kCafe + QLatin1Char('=') + counts[0], QStringLiteral("the=") + counts[1]}));
        // Exactly one "Done." and no error report: here the options change only the numbers.
        QCOMPARE(platform.messages(), QStringList{QStringLiteral("Done.")});
        QVERIFY(platform.errorReports().isEmpty());
    }

    // The file may have been edited since the window read it: opening the menu shows what the next
    // count will read, and so does the status bar.
    void theMenuShowsTheStoredOptionsWhenItOpens()
    {
        // Written before start, so the form reads it while starting up.
        Settings::write(Settings::Key::WholeWords, QStringLiteral("True"));
        FakePlatform platform;
        auto form = m_env->start(platform);
        QCOMPARE(checks(*form), QStringLiteral("1252 w")); // as stored at the start
        QCOMPARE(form->statusMatchOptions(), QStringLiteral("Whole words"));

        // Written after start, behind the form's back. The checks below show lower-case "utf-8"
        // reads as UTF-8 and "1" reads as on.
        Settings::write(Settings::Key::Encoding, QStringLiteral("utf-8"));
        Settings::write(Settings::Key::IgnoreCase, QStringLiteral("1"));
        Settings::write(Settings::Key::WholeWords, QStringLiteral("not a truth")); // reads as off
        // The window is shown and exposed first, so the popup opens on a real window before the
        // checks are read.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        auto* countMenu = form->findChild<QMenu*>(QStringLiteral("menuCount"));
        countMenu->popup(form->mapToGlobal(QPoint(0, 0)));
        QCOMPARE(checks(*form), QStringLiteral("Utf8 i"));
        QCOMPARE(form->statusMatchOptions(), QStringLiteral("UTF-8 \u00B7 Ignore case"));
        // A status-bar label that is visible while the options differ from the defaults.
        auto* indicator = form->findChild<QLabel*>(QStringLiteral("statusMatchOptions"));
        QVERIFY(indicator->isVisible());
        // Closes the popup before actions are triggered directly.
        countMenu->hide();

        // Back at the defaults, the indicator goes.
        findAction(*form, "actionEncoding1252")->trigger();
        // This toggle turns off the ignore case read from "1". Whole words already reads as off,
        // so all three options are at their defaults and the label hides.
        findAction(*form, "actionIgnoreCase")->trigger();
        QCOMPARE(form->statusMatchOptions(), QString());
        QVERIFY(!indicator->isVisible());
    }

    // A count reads the options once, at its start: a change during the run is for the next one.
    void aCountKeepsTheOptionsItStartedWith()
    {
        // A FIFO as the second file: the run blocks reading it until the timer writes. That leaves
        // a window in which the options can change mid-run.
        const QString fifo = silentFifo(m_env->programFolder() + QStringLiteral("/fifo"));
        FakePlatform platform;
        auto form =
            start(platform, {m_env->writeFile(QStringLiteral("one.txt"), kCafe.toUtf8()), fifo}, {kCafe});
        // Once the run waits for the FIFO, the options change; then the FIFO gets its text.
        bool changed = false;
        // The timer fires during the count. The click keeps the event loop running, as the check
        // on changed after the click proves.
        QTimer writer;
        connect(&writer, &QTimer::timeout, form.get(), [&] {
            // Acts only once the caption names the FIFO, so the change falls after the run has
            // begun with its options.
            if (form->progressCaption() != QLatin1String("Processing: fifo"))
                return;
            // std::exchange returns the old flag and sets it. The options therefore change on the
            // first qualifying tick only, while the write below may be retried on later ticks.
            if (!std::exchange(changed, true)) {
                findAction(*form, "actionEncodingUtf8")->trigger();
                findAction(*form, "actionIgnoreCase")->trigger();
            }
            // With O_NONBLOCK, a write-only open of a FIFO that no reader has open fails with
            // ENXIO instead of blocking. The timer thus never stalls the event loop and simply
            // tries again 5 ms later.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return; // the run has not opened it yet, or has read it already
            const QByteArray text = QStringLiteral("caf\u00E9 CAF\u00C9").toUtf8();
            // The text is written in one call, and the close that follows gives the reading run
            // its end of file.
            QCOMPARE(::write(fd, text.constData(), size_t(text.size())), ssize_t(text.size()));
            ::close(fd);
            writer.stop();
        });
        writer.start(5);

        form->PushButtons[1]->click();

        QVERIFY(changed);
        // Both rows are 0. The run kept Windows-1252 and case-sensitive matching for one.txt and
        // for the FIFO, though the FIFO's text arrived after the change. Under the new options its
        // "café CAFÉ" would count 2.
        QCOMPARE(resultRowTexts(*form), (QStringList{kCafe + "=0", kCafe + "=0"}));
        QCOMPARE(form->statusMatchOptions(), QStringLiteral("UTF-8 \u00B7 Ignore case")); // for the next run
        // The FIFO row is replaced by a regular file with the same text, so the second run cannot
        // block.
        form->ListView1->items().removeRows({1});
        form->ListView1->items().add(
            m_env->writeFile(QStringLiteral("two.txt"), QStringLiteral("caf\u00E9 CAF\u00C9").toUtf8()));
        form->PushButton8_Click(); // Clear Results
        form->PushButtons[1]->click();
        // Now under UTF-8 with ignore case: one.txt holds one "café" (1), and two.txt holds "café
        // CAFÉ" (2).
        QCOMPARE(resultRowTexts(*form), (QStringList{kCafe + "=1", kCafe + "=2"}));
    }

    // The hint comes only under the default encoding, only when some entry lies outside ASCII, and
    // it names the first file that looks like UTF-8. c.txt never brings a second one.
    void aFileThatLooksLikeUtf8BringsOneHint_data()
    {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QByteArray>("firstFile");
        QTest::addColumn<QString>("hint"); // naming the file, or none
        const QByteArray utf8 = QStringLiteral("na\u00EFve caf\u00E9").toUtf8();
        QTest::newRow("UTF-8 text, an accented entry") << "" << QStringList{kCafe} << utf8 << "a.txt";
        // Here a.txt ends in a lone high byte that cannot begin a complete UTF-8 sequence, so the
        // hint passes it over and names b.txt.
        QTest::newRow("the first file in Windows-1252")
            << "" << QStringList{"the", "\u65E5"} << QByteArray("caf\xE9") << "b.txt";
        // Entries that are all ASCII read the same under either encoding, so even UTF-8 files
        // bring no hint.
        QTest::newRow("ASCII entries only") << "" << QStringList{"the", "caf"} << utf8 << "";
        QTest::newRow("under UTF-8") << "UTF-8" << QStringList{kCafe} << utf8 << "";
        QTest::newRow("under Automatic") << "Automatic" << QStringList{kCafe} << utf8 << "";
    }
    void aFileThatLooksLikeUtf8BringsOneHint()
    {
        QFETCH(QString, encoding);
        QFETCH(QStringList, entries);
        QFETCH(QByteArray, firstFile);
        QFETCH(QString, hint);
        // An empty encoding leaves the key unwritten, so the form uses its default, Windows-1252.
        if (!encoding.isEmpty())
            Settings::write(Settings::Key::Encoding, encoding);
        FakePlatform platform;
        auto form = start(platform,
                          {m_env->writeFile(QStringLiteral("a.txt"), firstFile),
                           m_env->writeFile(QStringLiteral("b.txt"), "the caf\xC3\xA9"),
                           m_env->writeFile(QStringLiteral("c.txt"), "\xE6\x97\xA5")},
                          entries);
        // Collects non-empty messages only, because clearing the status bar also emits
        // messageChanged with an empty text.
        QStringList said;
        connect(form->statusBar(), &QStatusBar::messageChanged, form.get(), [&](const QString& message) {
            if (!message.isEmpty())
                said << message;
        });

        form->PushButtons[1]->click();

        const QStringList expected =
            hint.isEmpty()
                ? QStringList{}
                : QStringList{hint + QStringLiteral(" looks like UTF-8 text: for entries outside ASCII, "
                                                    "choose Count > Encoding > UTF-8")};
        // Compared as a whole list, so a hint repeated for a later file fails just as a missing
        // one does.
        QCOMPARE(said, expected);
        QCOMPARE(platform.messages(), QStringList{QStringLiteral("Done.")}); // no box of its own
        // The hint does not stop the count: each of the three files still gets one row per entry.
        QCOMPARE(form->ListView3->items().count(), 3 * int(entries.size()));
    }

    // A write that does not reach the file is reported where it was made; the menu and the
    // status bar then show what the next count will read (a file that cannot be read holds
    // nothing; Qt keeps a value it read and could not save for the session).
    void aFailedWriteIsReported_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("handler");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("indicator");
        QTest::newRow("encoding, a folder in place of the file") << "folder"
                                                                 << "actionEncodingAutomatic"
                                                                 << "chooseEncoding"
                                                                 << "Is a directory"
                                                                 << "";
        QTest::newRow("ignore case, a folder in place of the file") << "folder"
                                                                    << "actionIgnoreCase"
                                                                    << "setIgnoreCase"
                                                                    << "Is a directory"
                                                                    << "";
        QTest::newRow("whole words, a folder in place of the file") << "folder"
                                                                    << "actionWholeWords"
                                                                    << "setWholeWords"
                                                                    << "Is a directory"
                                                                    << "";
        QTest::newRow("encoding, a read-only file") << "mode"
                                                    << "actionEncodingUtf8"
                                                    << "chooseEncoding"
                                                    << "Permission denied"
                                                    << "UTF-8";
        QTest::newRow("whole words, a read-only file") << "mode"
                                                       << "actionWholeWords"
                                                       << "setWholeWords"
                                                       << "Permission denied"
                                                       << "Whole words";
    }
    void aFailedWriteIsReported()
    {
        QFETCH(QString, how);
        QFETCH(QString, command);
        QFETCH(QString, handler);
        QFETCH(QString, reason);
        QFETCH(QString, indicator);
        // The path the settings are saved to. Each case makes it unwritable before the form
        // starts.
        const QString settings = m_env->settingsFile();
        std::optional<OrdinaryUserFiles> asUser; // root writes any file
        if (how == QLatin1String("folder")) {
            // A directory at the file's own path, so every save of the settings fails with "Is a
            // directory".
            QVERIFY(QDir().mkpath(settings));
        } else {
            QVERIFY(QDir().mkpath(QFileInfo(settings).path()));
            // The file exists with other content and is then made read-only (0444), with its
            // folders at 0755. The failure is therefore a refused open, not a missing folder.
            writeTestFile(settings, "[Tallyfold]\nSnapshot=x\n");
            for (const QString& path : {m_env->settingsFolder(), QFileInfo(settings).path()})
                QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
            QVERIFY(::chmod(QFile::encodeName(settings).constData(), 0444) == 0);
            // Only the read-only case needs this. Root ignores the 0444 mode, but no one can open
            // a directory as a file.
            asUser.emplace();
        }
        FakePlatform platform;
        auto form = m_env->start(platform);
        // Start-up may already have reported failed writes to the same unwritable path, so only
        // reports made after this point are compared.
        const qsizetype atStart = platform.errorReports().size(); // start-up's own writes

        findAction(*form, qPrintable(command))->trigger();

        // Exactly one report, carrying the reason and the handler that made the write.
        QCOMPARE(platform.errorReports().mid(atStart),
                 QStringList{errorReportText(reason, formLocation(qPrintable(handler)), 100)});
        QCOMPARE(form->statusMatchOptions(), indicator);
        // The action stays checked exactly where the new value survived (the mode rows), and
        // returns to unchecked where it was lost.
        QCOMPARE(findAction(*form, qPrintable(command))->isChecked(), !indicator.isEmpty());
        // Settings::matchOptions equals a default MatchOptions just where the indicator is empty.
        // What the next count reads thus agrees with what the status bar shows.
        QCOMPARE(Settings::matchOptions() == MatchOptions{}, indicator.isEmpty());
    }
};

QTEST_MAIN(Form1MatchOptionsTest)
#include "Form1MatchOptionsTest.moc"
