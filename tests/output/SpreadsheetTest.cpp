/*
 * Tests transferToSpreadsheet, which sends the ticked rows of a RowTable to a
 * SpreadsheetApplication made by the platform's factory, and XlsxSpreadsheet, which writes the
 * cells into a new workbook file and hands its path to an open callback. Logged transfers check
 * the order of calls, where empty cells and counts go, and that the first failure stops everything
 * with one error report. The workbook tests read the file back through Python with openpyxl and
 * compare each cell's text and type, the frozen panes, the filter and the column widths, skipping
 * when that is not installed. The rest cover the cell limits, unique file names, loading the
 * writing library and remembering a found viewer.
 */
#include "output/SpreadsheetTransfer.h"

#include "common/ErrorReport.h"
#include "common/Failure.h"
#include "output/OutputFixtures.h"
#include "platform/XlsxSpreadsheet.h"
#include "support/FakePlatform.h"
#include "support/FakeSpreadsheet.h"
#include "support/Openpyxl.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tallyfold;
using namespace tallyfold::test;

namespace {

QStringList transferCalls(const RowTable& rows)
{
    // The shared log keeps the calls readable after the fake application made by the factory is
    // gone.
    auto log = std::make_shared<SpreadsheetLog>();
    FakePlatform platform;
    platform.spreadsheetFactory = fakeSpreadsheetFactory(log);
    Statements s(platform, formLocation("PushButton13_Click"));
    transferToSpreadsheet(rows, platform, s);
    EXPECT_TRUE(platform.errorReports().isEmpty());
    // The factory must be called once per transfer.
    EXPECT_EQ(log->created, 1);
    return log->calls;
}

} // namespace

TEST(OutputSpreadsheetTransfer, CallsInOrderWithHeaderRowAndTickedRows)
{
    // A count goes through setNumber, logged with #; the unticked banana row makes no call.
    EXPECT_EQ(transferCalls(appleAndBanana()), QStringList({"workbook", "1,1 Results", "1,2 Count",
                                                            "2,1 apple", "2,2 #3", "autofit", "visible"}));
}

TEST(OutputSpreadsheetTransfer, EmptyCellsMoveLeftAndSubItemsLoseEveryEquals)
{
    RowTable rows = table({{{"", "5"}, true},         // no text: no "Results" header, count in A
                           {{"skipped", "9"}, false}, // leaves sheet row 3 empty
                           {{"=a=b", "=1=2="}, true}, // the text keeps its "="
                           {{"only text"}, true}});
    // Sheet rows follow list positions, so the unticked second row leaves row 3 empty; stripping
    // every = from =1=2= leaves 12, sent as a number, and the row with no count writes its text
    // only.
    EXPECT_EQ(transferCalls(rows), QStringList({"workbook", "1,1 Count", "2,1 #5", "4,1 =a=b", "4,2 #12",
                                                "5,1 only text", "autofit", "visible"}));
}

TEST(OutputSpreadsheetTransfer, TheFirstFailureIsReportedOnceAndEndsTheTransfer)
{
    // No application at all: one report, at the creation.
    FakePlatform platform;
    Statements s(platform, formLocation("PushButton13_Click"));
    // The platform keeps its default factory, so creating the application fails.
    transferToSpreadsheet(appleAndBanana(), platform, s);
    ASSERT_EQ(platform.errorReports().size(), 1);
    EXPECT_TRUE(platform.errorReports()[0].contains("PushButton13_Click at line 112\r"));

    // An application that fails part-way (a sheet full, the application closed): one report at
    // the failed cell, and no more calls, however many rows are left.
    struct FailingSheet : SpreadsheetApplication
    {
        QStringList* calls;
        explicit FailingSheet(QStringList* log) : calls(log) {}
        void addWorkbook() override { *calls << "workbook"; }
        void setCell(int row, int column, const QString& text) override
        {
            // Every cell of sheet row 3 fails, which is the row of b.
            if (row == 3)
                throw Failure("Application-defined or object-defined error");
            *calls << QString("%1,%2 %3").arg(row).arg(column).arg(text);
        }
        void setNumber(int row, int column, double value) override
        {
            *calls << QString("%1,%2 #%3").arg(row).arg(column).arg(value);
        }
        void freezePanes(int, int) override { *calls << "freeze"; }
        void setAutofilter(int, int) override { *calls << "filter"; }
        void autofitColumns() override { *calls << "autofit"; }
        void setVisible() override { *calls << "visible"; }
    };
    QStringList calls;
    FakePlatform failing;
    failing.spreadsheetFactory = [&] { return std::make_unique<FailingSheet>(&calls); };
    Statements t(failing, formLocation("PushButton13_Click"));
    RowTable rows = table({{{"a", "1"}, true}, {{"b", "2"}, true}, {{"c", "3"}, true}, {{"d", "4"}, true}});
    transferToSpreadsheet(rows, failing, t);
    // Nothing is written after the failure: no b cells, nothing of c or d, no autofit and no
    // visible.
    EXPECT_EQ(calls, QStringList({"workbook", "1,1 Results", "1,2 Count", "2,1 a", "2,2 #1"}));
    ASSERT_EQ(failing.errorReports().size(), 1);
    // A failed cell is reported from a different location than the failed creation above.
    EXPECT_TRUE(
        failing.errorReports()[0].startsWith("Application-defined or object-defined error\r\nin "
                                             "Kestrune2021/08/31.Form1.PushButton13_Click at line 156\r"));
}

TEST(OutputSpreadsheetTransfer, AnApplicationThatComesBackEmptyFailsAtItsCreation)
{
    FakePlatform platform;
    // A factory that returns an empty pointer is reported from the same location as a missing
    // application.
    platform.spreadsheetFactory = [] { return std::unique_ptr<SpreadsheetApplication>(); };
    Statements s(platform, formLocation("PushButton13_Click"));
    transferToSpreadsheet(appleAndBanana(), platform, s);
    ASSERT_EQ(platform.errorReports().size(), 1);
    EXPECT_TRUE(
        platform.errorReports()[0].startsWith("ActiveX component can't create object\r\nin "
                                              "Kestrune2021/08/31.Form1.PushButton13_Click at line 112\r"));
}

TEST(OutputXlsxWorkbook, NeedsAWorkbookBeforeCells)
{
    // The open callback fails the test if called, since no workbook is finished here.
    XlsxSpreadsheet sheet(QDir::tempPath(), [](const QString&) { FAIL() << "nothing to open"; });
    // Cells are refused until a workbook exists, and afterwards past the last sheet row or past
    // the cell length limit.
    EXPECT_THROW(sheet.setCell(1, 1, "x"), Failure);
    sheet.addWorkbook();
    EXPECT_THROW(sheet.setCell(kSheetMaxRows + 1, 1, "x"), Failure);
    EXPECT_THROW(sheet.setCell(1, 1, QString(kCellMaxLength + 1, 'x')), Failure);
}

TEST(OutputXlsxWorkbook, EveryTransferGetsItsOwnNewFile)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("cache/Tallyfold");
    const QDateTime when(QDate(2026, 12, 13), QTime(14, 5, 33));
    // The folder does not exist yet and the file is opened in it right after, so reserving must
    // leave the folder in place.
    const QString first = reserveWorkbookFile(folder, when);
    {
        QFile f(first);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier workbook");
    }
    // The same time again finds the first name taken and adds (2); the earlier file keeps its
    // content.
    const QString second = reserveWorkbookFile(folder, when);
    EXPECT_EQ(first, folder + "/Results 2026-12-13 14-05-33.xlsx");
    EXPECT_EQ(second, folder + "/Results 2026-12-13 14-05-33 (2).xlsx");
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "earlier workbook");
}

TEST(OutputXlsxWorkbook, WritesARealWorkbookWithCountsAsNumbersAndOpensIt)
{
    const QString python = pythonWithOpenpyxl();
    if (python.isEmpty())
        GTEST_SKIP() << "python3 with openpyxl is not installed";
    QTemporaryDir dir;
    QStringList opened;
    FakePlatform platform;
    // Each transfer makes a real XlsxSpreadsheet writing into the temp folder, and the open
    // callback records the finished file's path.
    platform.spreadsheetFactory = [&]() -> std::unique_ptr<SpreadsheetApplication> {
        return std::make_unique<XlsxSpreadsheet>(dir.path(), [&](const QString& path) { opened << path; });
    };
    Statements s(platform, formLocation("PushButton13_Click"));
    const QString longText = "a rather long result text";
    // Only a sub-item in the plain form of a count, short enough for a sheet's number, becomes a
    // number; the row's text never does, whatever it looks like.
    RowTable rows = table({{{"apple", "3"}, true},
                           {{"banana split", "12"}, false},
                           {{"=SUM(1)", "=4="}, true},
                           {{longText, "007"}, true},
                           {{"42", "0"}, true},
                           {{"1/2", "+3"}, true},
                           {{"c", "-3"}, true},
                           {{"d", "1 000"}, true},
                           {{"e", "999999999999999"}, true},
                           {{"f", "1000000000000000"}, true},
                           {{"g", "18446744073709551616"}, true}});

    transferToSpreadsheet(rows, platform, s);

    ASSERT_TRUE(platform.errorReports().isEmpty()) << platform.errorReports().join("\n").toStdString();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].startsWith(dir.path() + "/Results "));
    EXPECT_TRUE(opened[0].endsWith(".xlsx"));

    const QJsonObject sheet = readWorkbook(python, opened[0]);
    ASSERT_FALSE(sheet.contains("error")) << sheet["error"].toString().toStdString();
    // Unticked banana split leaves row 3 out; =4= loses its = signs and becomes the number 4;
    // counts up to 15 digits are numbers, while 16 or 20 digits, signs, spaces and a leading zero
    // stay text, and text-column cells such as 42 always stay text.
    EXPECT_EQ(workbookCells(sheet), QStringList({"A1=Results:s",
                                                 "B1=Count:s",
                                                 "A2=apple:s",
                                                 "B2=3:n",
                                                 "A4==SUM(1):s",
                                                 "B4=4:n",
                                                 "A5=" + longText + ":s",
                                                 "B5=007:s",
                                                 "A6=42:s",
                                                 "B6=0:n",
                                                 "A7=1/2:s",
                                                 "B7=+3:s",
                                                 "A8=c:s",
                                                 "B8=-3:s",
                                                 "A9=d:s",
                                                 "B9=1 000:s",
                                                 "A10=e:s",
                                                 "B10=999999999999999:n",
                                                 "A11=f:s",
                                                 "B11=1000000000000000:s",
                                                 "A12=g:s",
                                                 "B12=18446744073709551616:s"}));
    // A plain results list gets neither frozen panes nor a filter.
    EXPECT_TRUE(sheet["freeze"].isNull());
    EXPECT_TRUE(sheet["filter"].isNull());
    const QJsonObject widths = sheet["widths"].toObject();
    // Column A fits the 25-character long text with less than five to spare, and B fits the
    // 20-digit text yet stays narrower than A.
    EXPECT_GE(widths["A"].toDouble(), longText.size());
    EXPECT_LT(widths["A"].toDouble(), longText.size() + 5);
    EXPECT_GE(widths["B"].toDouble(), QString("18446744073709551616").size());
    EXPECT_LT(widths["B"].toDouble(), widths["A"].toDouble());
}

// The library is loaded only when a workbook is written: without it, or with a library of that
// name that lacks its functions, the writing fails with a message that names what is missing, and
// no file is left behind.
TEST(OutputXlsxWorkbook, AMissingLibraryFailsTheWorkbookOnly)
{
    const struct
    {
        const char* library;
        QString named; // in the message
    } cases[] = {{"libtallyfold-no-such-xlsxwriter.so.1", "libtallyfold-no-such-xlsxwriter.so.1"},
                 {"libm.so.6", "libm.so.6 lacks workbook_new_opt"}};
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath("counts.xlsx");
        // The call returns the library name it replaces, so the original can be put back after the
        // case.
        const std::string installed = useXlsxLibraryForTests(c.library);
        QString message;
        try {
            writeXlsxWorkbook(path, {{SheetCell{"apple"}}}, SheetLayout{});
        } catch (const Failure& e) {
            message = e.description();
        }
        useXlsxLibraryForTests(installed);
        EXPECT_TRUE(message.startsWith("Cannot write the workbook: ")) << message.toStdString();
        EXPECT_TRUE(message.contains(c.named)) << message.toStdString();
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

        // The library named again is loaded, and the same workbook is written.
        writeXlsxWorkbook(path, {{SheetCell{"apple"}}}, SheetLayout{});
        EXPECT_TRUE(QFile::exists(path)) << c.library;
    }
}

TEST(OutputXlsxWorkbook, TheTableGoesInWithFrozenHeadersAFilterAndNumbers)
{
    const QString python = pythonWithOpenpyxl();
    if (python.isEmpty())
        GTEST_SKIP() << "python3 with openpyxl is not installed";
    // =x is a header text, the second file fails, and the third has a 16-digit count.
    RunCounts run = RunCounts::start(true, {"/d/one.txt", "/d/gone.txt", "/d/two.txt"}, {"the", "=x", "the"});
    run.recordCounts(0, {2, 0, 2});
    run.recordFailure(1, "No such file or directory");
    run.recordCounts(2, {1000000000000000, 5, 1});
    QTemporaryDir dir;
    QStringList opened;
    XlsxSpreadsheet sheet(dir.path(), [&](const QString& path) { opened << path; });

    // The CountTable goes straight into the given sheet, which calls the open callback once.
    transferTableToSpreadsheet(CountTable(run), sheet);

    ASSERT_EQ(opened.size(), 1);
    const QJsonObject book = readWorkbook(python, opened[0]);
    ASSERT_FALSE(book.contains("error")) << book["error"].toString().toStdString();
    // The failed file gets its name only; a count or total of 16 digits is text, so
    // 1000000000000000 and the totals 1000000000000006, 1000000000000002 and 1000000000000010 are
    // strings while 5 and 3 stay numbers, and =x stays plain text without an apostrophe.
    EXPECT_EQ(workbookCells(book), QStringList({"A1=File:s",
                                                "B1=the:s",
                                                "C1==x:s",
                                                "D1=the:s",
                                                "E1=Total:s", //
                                                "A2=/d/one.txt:s",
                                                "B2=2:n",
                                                "C2=0:n",
                                                "D2=2:n",
                                                "E2=4:n",           //
                                                "A3=/d/gone.txt:s", //
                                                "A4=/d/two.txt:s",
                                                "B4=1000000000000000:s",
                                                "C4=5:n",
                                                "D4=1:n",                //
                                                "E4=1000000000000006:s", //
                                                "A5=Total:s",
                                                "B5=1000000000000002:s",
                                                "C5=5:n",
                                                "D5=3:n",
                                                "E5=1000000000000010:s"}));
    // Panes freeze below the header row and right of the file column; the filter covers the header
    // and file rows but not the Total row.
    EXPECT_EQ(book["freeze"].toString(), "B2");
    EXPECT_EQ(book["filter"].toString(), "A1:E4");
    EXPECT_GE(book["widths"].toObject()["A"].toDouble(), QString("/d/gone.txt").size());
}

TEST(OutputXlsxWorkbook, AFoundViewerIsRememberedAndNoneIsLookedUpAgain)
{
    // The PATH holds one empty folder, so no program of this machine is found. No other test of
    // this executable looks for a viewer, so nothing was remembered before.
    QTemporaryDir dir;
    const QByteArray path = qgetenv("PATH");
    // PATH points at the empty temp folder, so the first lookup finds nothing.
    qputenv("PATH", QFile::encodeName(dir.path()));
    const SpreadsheetViewer before = findSpreadsheetViewer();

    const QString program = dir.filePath("soffice");
    {
        QFile file(program);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
    }
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // An owner-executable file of the looked-for name in that folder is now found.
    const SpreadsheetViewer installed = findSpreadsheetViewer();
    QFile::remove(program);
    // After the program is removed the lookup still returns it, so a found viewer is remembered,
    // while the empty result before was not.
    const SpreadsheetViewer afterRemoval = findSpreadsheetViewer();
    // PATH is put back so later tests search the usual folders.
    qputenv("PATH", path);

    EXPECT_EQ(before.kind, SpreadsheetViewer::None);
    EXPECT_EQ(installed.kind, SpreadsheetViewer::LibreOffice);
    EXPECT_EQ(installed.program, program);
    EXPECT_EQ(afterRemoval.kind, SpreadsheetViewer::LibreOffice);
    EXPECT_EQ(afterRemoval.program, program);
}
