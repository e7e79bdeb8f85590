// Stop: a count, a folder scan or the loading of list files ends at once, whatever holds it,
// and the window takes a new command straight away.
#include "app/Form1.h"
#include "support/FakePlatform.h"
#include "support/HeldWork.h"
#include "support/StartedForm.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <functional>
#include <memory>

using namespace tallyfold;

// The tests share one pattern: a click starts a run and returns only once the run has ended, and
// the stop is sent from inside that run by a WhenReady callback or a signal handler. The checks
// then read the window's state, and a second command shows the window is free again.
class Form1StopTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormEnvironment> m_env;

    // Path of the FIFO that silentFifo makes in the program folder. A run that reaches it waits
    // there, and the tests hand countReaches the same "fifo" text to learn that the run got that
    // far.
    QString fifo() const { return silentFifo(m_env->programFolder() + QStringLiteral("/fifo")); }

private slots:
    // Qt Test calls init before each test function, and replacing the pointer destroys the
    // previous environment, so every test gets its own FormEnvironment.
    void init() { m_env = std::make_unique<FormEnvironment>(); }

    // Each row runs the test once with one way of stopping: the Start button, which reads Stop
    // Counting meanwhile, the Esc key, or the actionStop menu command.
    void aStoppedRunKeepsTheFilesItFinished_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the Start button") << "button";
        QTest::newRow("Esc") << "escape";
        QTest::newRow("the Count menu") << "menu";
    }
    // The files are one.txt, the FIFO and two.txt, in that order. The run finishes one.txt, adds
    // its row, and is held before it reaches two.txt.
    void aStoppedRunKeepsTheFilesItFinished()
    {
        QFETCH(QString, how);
        FakePlatform platform;
        auto form = m_env->start(platform);
        // Separate counts give each finished file its own result rows. With Check1 unticked those
        // rows carry no file name, so they read just "the".
        form->Option2->click();
        form->Check1->setChecked(false);
        const QString one = m_env->writeFile(QStringLiteral("one.txt"), "the cat");
        form->ListView1->items().addRows(
            {one, fifo(), m_env->writeFile(QStringLiteral("two.txt"), "the end")});
        form->ListView2->items().add(QStringLiteral("the"));
        form->show();
        // The window must be active for the Esc key click to reach it.
        QApplication::setActiveWindow(form.get());
        QVERIFY(QTest::qWaitForWindowActive(form.get()));

        // Held by the FIFO, which has no writer: only Stop ends the run.
        QString captionMeanwhile;
        bool stopEnabledMeanwhile = false;
        // The caption and the Stop state are read while the run is held and before the stop is
        // sent, to show what the window offers during a run.
        WhenReady meanwhile(countReaches(*form, QStringLiteral("fifo")), [&] {
            captionMeanwhile = form->PushButtons[1]->text();
            stopEnabledMeanwhile = findAction(*form, "actionStop")->isEnabled();
            if (how == QLatin1String("button"))
                form->PushButtons[1]->click();
            else if (how == QLatin1String("escape"))
                QTest::keyClick(form.get(), Qt::Key_Escape);
            else
                findAction(*form, "actionStop")->trigger();
        });

        QStringList captionsAtMessages; // the message comes after the run: Start is Start again
        platform.onBox = [&](const FakePlatform::Call&) {
            captionsAtMessages << form->PushButtons[1]->text();
        };

        // Starts the run; the QCOMPARE of captionMeanwhile below shows that the callback ran
        // before this click returned.
        form->PushButtons[1]->click();

        QCOMPARE(captionsAtMessages, QStringList{QStringLiteral("Start Counting")});
        QCOMPARE(captionMeanwhile, QStringLiteral("Stop Counting"));
        QVERIFY(stopEnabledMeanwhile);
        QCOMPARE(form->ListView3->items().texts(), QStringList{QStringLiteral("the")}); // one.txt's row
        QCOMPARE(platform.messages(), QStringList{QStringLiteral("Counting stopped.")});
        QVERIFY(platform.errorReports().isEmpty());
        QCOMPARE(form->progressPosition(), 0.0);
        QCOMPARE(form->progressCaption(), QStringLiteral("Progress Bar"));
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
        QVERIFY(!form->runInProgress());
        QCOMPARE(form->PushButtons[1]->text(), QStringLiteral("Start Counting"));
        QVERIFY(!findAction(*form, "actionStop")->isEnabled());
        QVERIFY(!form->lastRunCounts()); // a stopped run is no run to tabulate

        // A new run starts at once.
        form->ListView1->items().removeRows({1});
        form->PushButtons[1]->click();
        // The first "the" is kept from the stopped run; the new run adds one row for one.txt and
        // one for two.txt.
        QCOMPARE(form->ListView3->items().texts(), QStringList({"the", "the", "the"}));
        QCOMPARE(platform.messages().last(), QStringLiteral("Done."));
    }

    // A first start chooses one count for all files, so totals come only at the end of the run,
    // and stopping on the FIFO leaves ListView3 empty.
    void aStoppedOneCountRunAddsNoTotals()
    {
        FakePlatform platform;
        auto form = m_env->start(platform);
        form->ListView1->items().addRows({m_env->writeFile(QStringLiteral("one.txt"), "the cat"), fifo()});
        form->ListView2->items().add(QStringLiteral("the"));
        form->show();
        WhenReady meanwhile(countReaches(*form, QStringLiteral("fifo")),
                            [&] { form->PushButtons[1]->click(); });

        form->PushButtons[1]->click();

        QCOMPARE(form->ListView3->items().count(), 0); // totals of part of the files would be wrong
        QCOMPARE(platform.messages(), QStringList{QStringLiteral("Counting stopped.")});
        QVERIFY(!form->runInProgress());
    }

    void aStoppedScanAddsNoRows()
    {
        // Enough folders that the walk is still under way when Stop comes, which is as soon as
        // the scan can be stopped at all.
        const QString root = m_env->programFolder() + QStringLiteral("/tree");
        // Each of the 400 folders, d0/e to d399/e, holds one f.txt, so a scan that runs to its end
        // adds 400 rows.
        for (int i = 0; i < 400; ++i) {
            const QString folder = root + QStringLiteral("/d%1/e").arg(i);
            QVERIFY(QDir().mkpath(folder));
            writeTestFile(folder + QStringLiteral("/f.txt"), "x");
        }
        FakePlatform platform;
        // One answer pair per scan: the extension prompt gets "txt" and the folder prompt gets the
        // tree, for this scan and for the one after it.
        platform.inputAnswers = {QStringLiteral("txt"), QStringLiteral("txt")};
        platform.folderAnswers = {root, root};
        auto form = m_env->start(platform);
        QAction* stop = findAction(*form, "actionStop");
        QString caption;
        // QAction::changed fires on every change of the action, also when the scan ends and
        // disables it again. The two checks let only the first enabling record the caption and
        // trigger the stop.
        const auto stopOnce = connect(stop, &QAction::changed, form.get(), [&] {
            if (!stop->isEnabled() || !caption.isEmpty())
                return;
            caption = form->PushButtons[1]->text();
            stop->trigger();
        });

        // PushButtons[0] is Add All File(s) In Folder; this click returns once the scan has
        // stopped.
        form->PushButtons[0]->click();

        QCOMPARE(caption, QStringLiteral("Stop Adding Files"));
        QCOMPARE(form->ListView1->items().count(), 0);
        QVERIFY(!form->scanInProgress());
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
        // A stopped scan shows no message box, only a status bar message.
        QVERIFY(platform.messages().isEmpty());
        QVERIFY(!form->statusMessage().isEmpty());
        QCOMPARE(form->PushButtons[1]->text(), QStringLiteral("Start Counting"));

        // The next scan runs to its end.
        disconnect(stopOnce);
        form->PushButtons[0]->click();
        QCOMPARE(form->ListView1->items().count(), 400);
    }

    // Three list files are picked at once: first.txt with two CRLF lines, the FIFO, and after.txt,
    // which a stopped load never reaches.
    void stoppedLoadingKeepsTheEntriesReadAndLoadsNoMore()
    {
        FakePlatform platform;
        auto form = m_env->start(platform);
        platform.openAnswers = {{m_env->writeFile(QStringLiteral("first.txt"), "one\r\ntwo"), fifo(),
                                 m_env->writeFile(QStringLiteral("after.txt"), "three")}};
        form->show();
        QString captionMeanwhile;
        // Two rows in ListView2 mean both lines of first.txt are in and the load has moved on to
        // the FIFO.
        const auto firstFileRead = [&] { return form->ListView2->items().count() == 2; };
        WhenReady meanwhile(firstFileRead, [&] {
            captionMeanwhile = form->PushButtons[1]->text();
            form->PushButtons[1]->click();
        });

        // PushButtons[2] is Load Text Entries From File; while the load runs, PushButtons[1]
        // serves as its stop.
        form->PushButtons[2]->click();

        QCOMPARE(captionMeanwhile, QStringLiteral("Stop Loading Entries"));
        QCOMPARE(form->ListView2->items().texts(), QStringList({"one", "two"}));
        QVERIFY(!form->loadInProgress());
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
        QVERIFY(platform.errorReports().isEmpty());
        QVERIFY(!form->statusMessage().isEmpty());
    }
};

// QTEST_MAIN makes the application object and runs each private slot in turn. The moc include is
// needed because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(Form1StopTest)
#include "Form1StopTest.moc"
