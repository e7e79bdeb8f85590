#include "platform/QtPlatform.h"

#include <QtTest>

using namespace tallyfold;

class QtPlatformTest : public QObject
{
    Q_OBJECT

private slots:
    void allFilesShowsNamesWithoutADot()
    {
        // The label reads as given; the pattern the dialog applies must match "README" too.
        QCOMPARE(QtPlatform::nameFilters({{QStringLiteral("Text Files (*.txt)"), QStringLiteral("*.txt")},
                                          {QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}}),
                 QStringLiteral("Text Files (*.txt) (*.txt);;All Files (*.*) (*)"));
    }

    void carriageReturnsBreakLinesInBoxes()
    {
        QCOMPARE(QtPlatform::displayText(QStringLiteral("Type mismatch\r\nin X at line 144\r\rPlease")),
                 QStringLiteral("Type mismatch\nin X at line 144\n\nPlease"));
    }
};

QTEST_MAIN(QtPlatformTest)
#include "QtPlatformTest.moc"
