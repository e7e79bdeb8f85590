#include "output/SpreadsheetTransfer.h"

#include "common/ErrorReport.h"
#include "common/Failure.h"
#include "output/GridCells.h"
#include "platform/Platform.h"
#include "platform/Spreadsheet.h"

#include <memory>

namespace tallyfold {

QString withoutEquals(const QString& text)
{
    QString value = text;
    value.remove(QLatin1Char('='));
    return value;
}

std::optional<double> sheetNumber(const QString& text)
{
    const std::optional<std::uint64_t> n = countValue(text);
    return n ? sheetNumber(*n) : std::nullopt;
}

QString transferToSpreadsheet(const RowTable& rows, Platform& platform, Statements& s, const Yield& yield)
{
    // The first statement the application fails is reported and ends the transfer: every later
    // call would fail the same way, and a long list would open a box for every cell.
    std::unique_ptr<SpreadsheetApplication> application;
    if (!s.run(112, [&] {
            application = platform.createSpreadsheetApplication();
            // An application that is not there fails here, so no later statement has to ask.
            if (!application)
                throw Failure(QStringLiteral("ActiveX component can't create object"));
        }))
        return {};
    if (!s.run(114, [&] { application->addWorkbook(); }))
        return {};

    const int columns = rows.columnCount();
    int sheetColumn = 1;
    for (int k = 0; k < columns; ++k) {
        if (rows.cell(0, k).isEmpty())
            continue;
        if (!s.run(k == 0 ? 126 : 132, [&] { application->setCell(1, sheetColumn, rows.headers[k]); }))
            return {};
        ++sheetColumn;
    }

    int sheetRow = 2;
    for (int m = 0; m < rows.rowCount(); ++m, ++sheetRow) {
        if (yield && m % kRowsPerYield == 0)
            yield();
        if (!rows.ticks[size_t(m)])
            continue;
        sheetColumn = 1;
        for (int k = 0; k < columns; ++k) {
            const QString cell = rows.cell(m, k);
            if (cell.isEmpty())
                continue;
            // The row's own text goes unchanged; its sub-items lose every "=", and one in a
            // count's form becomes a number that the sheet can sum.
            const QString value = k == 0 ? cell : withoutEquals(cell);
            const std::optional<double> number = k == 0 ? std::nullopt : sheetNumber(value);
            if (!s.run(k == 0 ? 156 : 162, [&] {
                    if (number)
                        application->setNumber(sheetRow, sheetColumn, *number);
                    else
                        application->setCell(sheetRow, sheetColumn, value);
                }))
                return {};
            ++sheetColumn;
        }
    }

    if (!s.run(172, [&] { application->autofitColumns(); }))
        return {};
    if (!s.run(174, [&] { application->setVisible(); }))
        return {};
    return application->workbookPath();
}

void putCount(SpreadsheetApplication& sheet, int row, int column, std::uint64_t value)
{
    if (const std::optional<double> number = sheetNumber(value))
        sheet.setNumber(row, column, *number);
    else
        sheet.setCell(row, column, QString::number(value));
}

void transferTableToSpreadsheet(const CountTable& table, SpreadsheetApplication& sheet,
                                const std::vector<int>& order, const Yield& yield)
{
    sheet.addWorkbook();
    const GridRecord header = table.headerRecord();
    for (std::size_t c = 0; c < header.size(); ++c)
        sheet.setCell(1, int(c + 1), header[c].text);
    int sheetRow = 2;
    for (int r : order.empty() ? table.runOrder() : order) {
        if (yield && sheetRow % 64 == 0)
            yield();
        const GridRecord record = table.bodyRecord(r);
        for (std::size_t c = 0; c < record.size(); ++c) {
            if (record[c].number)
                putCount(sheet, sheetRow, int(c + 1), *record[c].number);
            else if (!record[c].text.isEmpty()) // a failed file's cells stay blank
                sheet.setCell(sheetRow, int(c + 1), record[c].text);
        }
        ++sheetRow;
    }
    // The header row and the file column stay in view; the filter covers the files, not the Total
    // row, so that sorting in the sheet keeps the totals at the bottom.
    sheet.freezePanes(1, 1);
    if (table.fileCount() > 0)
        sheet.setAutofilter(table.fileCount() + 1, int(header.size()));
    sheet.autofitColumns();
    sheet.setVisible();
}

} // namespace tallyfold
