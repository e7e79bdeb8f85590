#include "output/SpreadsheetTransfer.h"

#include "common/ErrorReport.h"
#include "common/Failure.h"
#include "platform/Platform.h"

#include <memory>

namespace tallyfold {

QString withoutEquals(const QString& text)
{
    QString value = text;
    value.remove(QLatin1Char('='));
    return value;
}

void transferToSpreadsheet(const RowTable& rows, Platform& platform, Statements& s, const Yield& yield)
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
        return;
    if (!s.run(114, [&] { application->addWorkbook(); }))
        return;

    const int columns = rows.columnCount();
    int sheetColumn = 1;
    for (int k = 0; k < columns; ++k) {
        if (rows.cell(0, k).isEmpty())
            continue;
        if (!s.run(k == 0 ? 126 : 132, [&] { application->setCell(1, sheetColumn, rows.headers[k]); }))
            return;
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
            // The row's own text goes unchanged; its sub-items lose every "=".
            const QString value = k == 0 ? cell : withoutEquals(cell);
            if (!s.run(k == 0 ? 156 : 162, [&] { application->setCell(sheetRow, sheetColumn, value); }))
                return;
            ++sheetColumn;
        }
    }

    if (!s.run(172, [&] { application->autofitColumns(); }))
        return;
    s.run(174, [&] { application->setVisible(); });
}

} // namespace tallyfold
