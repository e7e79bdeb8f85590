#include "output/SpreadsheetTransfer.h"

#include "common/ErrorReport.h"
#include "common/Failure.h"
#include "output/OutputFixtures.h"
#include "platform/XlsxSpreadsheet.h"
#include "support/FakePlatform.h"
#include "support/FakeSpreadsheet.h"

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
    auto log = std::make_shared<SpreadsheetLog>();
    FakePlatform platform;
    platform.spreadsheetFactory = fakeSpreadsheetFactory(log);
    Statements s(platform, formLocation("PushButton13_Click"));
    transferToSpreadsheet(rows, platform, s);
    EXPECT_TRUE(platform.errorReports().isEmpty());
    EXPECT_EQ(log->created, 1);
    return log->calls;
}

// A python3 that can import openpyxl, or empty.
QString pythonWithOpenpyxl()
{
    for (const QString& candidate : {QStringLiteral("python3"), QStringLiteral("/usr/bin/python3")}) {
        QProcess probe;
        probe.start(candidate, {"-c", "import openpyxl"});
        if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return candidate;
    }
    return {};
}

// The workbook's active sheet as openpyxl reads it: {"cells": [[coordinate, value, type]...],
// "widths": {column letter: width}}.
QJsonObject readBack(const QString& python, const QString& path)
{
    const char* script = R"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
cells = [[c.coordinate, c.value, c.data_type] for row in ws.iter_rows() for c in row if c.value is not None]
widths = {k: d.width for k, d in ws.column_dimensions.items()}
print(json.dumps({"cells": cells, "widths": widths}))
)";
    QProcess run;
    run.start(python, {"-c", script, path});
    EXPECT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(run.readAllStandardOutput()).object();
}

} // namespace

TEST(OutputSpreadsheetTransfer, CallsInOrderWithHeaderRowAndTickedRows)
{
    EXPECT_EQ(transferCalls(appleAndBanana()), QStringList({"workbook", "1,1 Results", "1,2 Count",
                                                            "2,1 apple", "2,2 3", "autofit", "visible"}));
}

TEST(OutputSpreadsheetTransfer, EmptyCellsMoveLeftAndSubItemsLoseEveryEquals)
{
    RowTable rows = table({{{"", "5"}, true},         // no text: no "Results" header, count in A
                           {{"skipped", "9"}, false}, // leaves sheet row 3 empty
                           {{"=a=b", "=1=2="}, true}, // the text keeps its "="
                           {{"only text"}, true}});
    EXPECT_EQ(transferCalls(rows), QStringList({"workbook", "1,1 Count", "2,1 5", "4,1 =a=b", "4,2 12",
                                                "5,1 only text", "autofit", "visible"}));
}

TEST(OutputSpreadsheetTransfer, TheFirstFailureIsReportedOnceAndEndsTheTransfer)
{
    // No application at all: one report, at the creation.
    FakePlatform platform;
    Statements s(platform, formLocation("PushButton13_Click"));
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
            if (row == 3)
                throw Failure("Application-defined or object-defined error");
            *calls << QString("%1,%2 %3").arg(row).arg(column).arg(text);
        }
        void autofitColumns() override { *calls << "autofit"; }
        void setVisible() override { *calls << "visible"; }
    };
    QStringList calls;
    FakePlatform failing;
    failing.spreadsheetFactory = [&] { return std::make_unique<FailingSheet>(&calls); };
    Statements t(failing, formLocation("PushButton13_Click"));
    RowTable rows = table({{{"a", "1"}, true}, {{"b", "2"}, true}, {{"c", "3"}, true}, {{"d", "4"}, true}});
    transferToSpreadsheet(rows, failing, t);
    EXPECT_EQ(calls, QStringList({"workbook", "1,1 Results", "1,2 Count", "2,1 a", "2,2 1"}));
    ASSERT_EQ(failing.errorReports().size(), 1);
    EXPECT_TRUE(
        failing.errorReports()[0].startsWith("Application-defined or object-defined error\r\nin "
                                             "Kestrune2021/08/31.Form1.PushButton13_Click at line 156\r"));
}

TEST(OutputSpreadsheetTransfer, AnApplicationThatComesBackEmptyFailsAtItsCreation)
{
    FakePlatform platform;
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
    XlsxSpreadsheet sheet(QDir::tempPath(), [](const QString&) { FAIL() << "nothing to open"; });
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
    const QString first = reserveWorkbookFile(folder, when);
    {
        QFile f(first);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier workbook");
    }
    const QString second = reserveWorkbookFile(folder, when);
    EXPECT_EQ(first, folder + "/Results 2026-12-13 14-05-33.xlsx");
    EXPECT_EQ(second, folder + "/Results 2026-12-13 14-05-33 (2).xlsx");
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "earlier workbook");
}

TEST(OutputXlsxWorkbook, WritesARealWorkbookOfTextCellsAndOpensIt)
{
    const QString python = pythonWithOpenpyxl();
    if (python.isEmpty())
        GTEST_SKIP() << "python3 with openpyxl is not installed";
    QTemporaryDir dir;
    QStringList opened;
    FakePlatform platform;
    platform.spreadsheetFactory = [&]() -> std::unique_ptr<SpreadsheetApplication> {
        return std::make_unique<XlsxSpreadsheet>(dir.path(), [&](const QString& path) { opened << path; });
    };
    Statements s(platform, formLocation("PushButton13_Click"));
    const QString longText = "a rather long result text";
    RowTable rows = table({{{"apple", "3"}, true},
                           {{"banana split", "12"}, false},
                           {{"=SUM(1)", "=4="}, true},
                           {{longText, "007"}, true}});

    transferToSpreadsheet(rows, platform, s);

    ASSERT_TRUE(platform.errorReports().isEmpty()) << platform.errorReports().join("\n").toStdString();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].startsWith(dir.path() + "/Results "));
    EXPECT_TRUE(opened[0].endsWith(".xlsx"));

    const QJsonObject sheet = readBack(python, opened[0]);
    QStringList cells;
    for (const QJsonValue& cell : sheet["cells"].toArray()) {
        const QJsonArray c = cell.toArray();
        cells << c[0].toString() + "=" + c[1].toString() + ":" + c[2].toString();
    }
    EXPECT_EQ(cells, QStringList({"A1=Results:s", "B1=Count:s", "A2=apple:s", "B2=3:s", "A4==SUM(1):s",
                                  "B4=4:s", "A5=" + longText + ":s", "B5=007:s"}));
    const QJsonObject widths = sheet["widths"].toObject();
    EXPECT_GE(widths["A"].toDouble(), longText.size());
    EXPECT_LT(widths["A"].toDouble(), longText.size() + 5);
    EXPECT_GE(widths["B"].toDouble(), QString("Count").size());
    EXPECT_LT(widths["B"].toDouble(), widths["A"].toDouble());
}

TEST(OutputXlsxWorkbook, AFoundViewerIsRememberedAndNoneIsLookedUpAgain)
{
    // The PATH holds one empty folder, so no program of this machine is found. No other test of
    // this executable looks for a viewer, so nothing was remembered before.
    QTemporaryDir dir;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.path()));
    const SpreadsheetViewer before = findSpreadsheetViewer();

    const QString program = dir.filePath("soffice");
    {
        QFile file(program);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
    }
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const SpreadsheetViewer installed = findSpreadsheetViewer();
    QFile::remove(program);
    const SpreadsheetViewer afterRemoval = findSpreadsheetViewer();
    qputenv("PATH", path);

    EXPECT_EQ(before.kind, SpreadsheetViewer::None);
    EXPECT_EQ(installed.kind, SpreadsheetViewer::LibreOffice);
    EXPECT_EQ(installed.program, program);
    EXPECT_EQ(afterRemoval.kind, SpreadsheetViewer::LibreOffice);
    EXPECT_EQ(afterRemoval.program, program);
}
