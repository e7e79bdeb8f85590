// Closing the window ends the program at once. Closing leaves every event loop of the process for
// good, which no later test could survive: ctest runs each test function in a program of its own
// (tests/app/CMakeLists.txt names them).
#include "support/HeldWork.h"
#include "support/StartedForm.h"
#include "support/TestFiles.h"

#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <future>

#include <fcntl.h>
#include <unistd.h>

using namespace tallyfold;

class Form1ClosingTest : public QObject
{
    Q_OBJECT

    static QString written(const QString& path, const QByteArray& bytes)
    {
        writeTestFile(path, bytes);
        return path;
    }

private slots:
    void closingDuringARunStopsItAtOnce()
    {
        FormEnvironment env;
        FakePlatform platform;
        auto form = env.start(platform);
        form->Option2->click();
        form->ListView1->items().add(env.programFolder() + QStringLiteral("/missing.txt"));
        form->ListView1->items().add(written(env.programFolder() + QStringLiteral("/one.txt"), "the cat"));
        form->ListView2->items().add(QStringLiteral("the"));
        form->show();
        platform.onBox = [&](const FakePlatform::Call& call) {
            if (call.kind == QLatin1String("error"))
                form->close(); // while the run waits between files
        };

        form->PushButtons[1]->click();

        // Nothing of the run survives: the next file's rows never arrive and nothing is said.
        QCOMPARE(platform.errorReports().size(), 1);
        QCOMPARE(form->ListView3->items().count(), 0);
        QVERIFY(platform.messages().isEmpty());
        QVERIFY(!form->isVisible());
    }

    void aFileWhoseOpenBlocksLeavesTheWindowAnswering()
    {
        FormEnvironment env;
        FakePlatform platform;
        auto form = env.start(platform);
        form->Option2->click();
        form->Check1->setChecked(false);
        form->ListView1->items().add(written(env.programFolder() + QStringLiteral("/one.txt"), "the cat"));
        form->ListView1->items().add(silentFifo(env.programFolder() + QStringLiteral("/fifo")));
        form->ListView2->items().add(QStringLiteral("the"));
        form->show();
        // While the run waits for the FIFO, a click is handled, and closing ends the run.
        QStringList rowsMeanwhile;
        int entriesAfterClick = -1;
        WhenReady meanwhile(countReaches(*form, QStringLiteral("fifo")), [&] {
            rowsMeanwhile = form->ListView3->items().texts();
            form->PushButtons[4]->click(); // Clear List of the entries
            entriesAfterClick = form->ListView2->items().count();
            form->close();
        });

        form->PushButtons[1]->click();

        QCOMPARE(rowsMeanwhile, QStringList{QStringLiteral("the")});
        QCOMPARE(entriesAfterClick, 0);
        QVERIFY(!form->isVisible());
        QCOMPARE(form->ListView3->items().count(), 1);
        QVERIFY(platform.messages().isEmpty()); // no "Done."
        QVERIFY(platform.errorReports().isEmpty());
    }

    void aListFileWhoseOpenBlocksLeavesTheWindowAnswering()
    {
        FormEnvironment env;
        FakePlatform platform;
        auto form = env.start(platform);
        const QString blocked = silentFifo(env.programFolder() + QStringLiteral("/fifo"));
        platform.openAnswers = {
            {blocked, written(env.programFolder() + QStringLiteral("/next.txt"), "next")}};
        form->show();
        bool busyMeanwhile = false;
        const auto loading = [&] { return form->loadInProgress(); };
        WhenReady meanwhile(loading, [&] {
            busyMeanwhile = form->mousePointer() == Form1::BusyPointer;
            form->close();
        });

        form->PushButtons[2]->click();

        // The next chosen file is not loaded, and the failure of none is reported.
        QVERIFY(busyMeanwhile);
        QVERIFY(!form->isVisible());
        QCOMPARE(form->ListView2->items().count(), 0);
        QVERIFY(platform.messages().isEmpty());
        QVERIFY(platform.errorReports().isEmpty());
    }

    void closingDuringALongSortEndsItAtOnce()
    {
        FormEnvironment env;
        FakePlatform platform;
        auto form = env.start(platform);
        QStringList texts;
        for (int i = Form1::kSortAtOnceRows; i >= 0; --i)
            texts << QString::number(i);
        form->ListView3->items().addRows(texts);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The sort is held until the window has closed, and then let go: it gives up by itself.
        std::promise<void> release;
        form->setSortGate([held = release.get_future().share()] { held.wait(); });
        WhenReady meanwhile([&] { return form->sortInProgress(); },
                            [&] {
                                form->close();
                                release.set_value();
                            });

        QHeaderView* header = form->ListView3->header();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));

        QVERIFY(!form->isVisible());
        QVERIFY(!form->sortInProgress());
        QCOMPARE(form->ListView3->items().texts(), texts); // not sorted
        QVERIFY(platform.messages().isEmpty());
    }

    void closingDuringASaveToAStalledReaderEndsTheSave()
    {
        FormEnvironment env;
        FakePlatform platform;
        auto form = env.start(platform);
        // A reader that holds the FIFO open and never reads: once its buffer is full, the save
        // waits for it for good.
        const QString fifo = silentFifo(env.programFolder() + QStringLiteral("/fifo"));
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        ListModel& results = form->ListView3->items();
        for (int i = 0; i < 5000; ++i) {
            const int row = results.add(QStringLiteral("a row of the results"));
            results.setSubItem(row, 1, QStringLiteral("12"));
        }
        form->tickAll();
        platform.saveAnswers = {fifo};
        form->show();
        WhenReady meanwhile(
            [&] { return form->progressCaption().startsWith(QStringLiteral("Writing file:")); },
            [&] { form->close(); });

        form->PushButtons[6]->click(); // Save Results As Text File

        // The handler came back: nothing is said about the save it gave up.
        ::close(reader);
        QVERIFY(!form->isVisible());
        QVERIFY(platform.messages().isEmpty());
        QVERIFY(platform.errorReports().isEmpty());
        QVERIFY(!form->statusMessage().startsWith(QStringLiteral("Saved")));
    }
};

QTEST_MAIN(Form1ClosingTest)
#include "Form1ClosingTest.moc"
