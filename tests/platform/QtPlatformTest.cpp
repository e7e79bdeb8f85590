#include "platform/QtPlatform.h"
#include "common/Failure.h"
#include "platform/XlsxSpreadsheet.h"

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

    void aViewerThatEndsWithAnErrorIsToldWithTheWorkbooksPath()
    {
        QStringList told;
        const NotShown notShown = [&](const QString& path, const QString& reason) {
            told << path + QLatin1Char('|') + reason;
        };
        openerFor({SpreadsheetViewer::DesktopDefault, QStringLiteral("true")},
                  notShown)(QStringLiteral("/w/a.xlsx"));
        openerFor({SpreadsheetViewer::DesktopDefault, QStringLiteral("false")},
                  notShown)(QStringLiteral("/w/b.xlsx"));
        QTRY_COMPARE(told, QStringList{QStringLiteral("/w/b.xlsx|false ended with exit code 1")});
        // One that cannot be started at all fails at once, with the path.
        try {
            openerFor({SpreadsheetViewer::DesktopDefault, QStringLiteral("/nonexistent/viewer")},
                      notShown)(QStringLiteral("/w/c.xlsx"));
            QFAIL("no failure");
        } catch (const Failure& failure) {
            QVERIFY(failure.description().endsWith(QStringLiteral("/w/c.xlsx")));
        }
    }
};

QTEST_MAIN(QtPlatformTest)
#include "QtPlatformTest.moc"
