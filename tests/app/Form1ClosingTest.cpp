// Closing the window ends the program at once. Its own program: closing leaves every event loop
// of the process for good, which no later test could survive.
#include "support/StartedForm.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

using namespace tallyfold;

class Form1ClosingTest : public QObject
{
    Q_OBJECT

private slots:
    void closingDuringARunStopsItAtOnce()
    {
        FormEnvironment env;
        FakePlatform platform;
        auto form = env.start(platform);
        form->Option2->click();
        const QString counted = env.programFolder() + QStringLiteral("/one.txt");
        writeTestFile(counted, "the cat");
        form->ListView1->items().add(env.programFolder() + QStringLiteral("/missing.txt"));
        form->ListView1->items().add(counted);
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
};

QTEST_MAIN(Form1ClosingTest)
#include "Form1ClosingTest.moc"
