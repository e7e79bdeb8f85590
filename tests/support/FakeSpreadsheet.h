#pragma once

#include "platform/Spreadsheet.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace tallyfold {

// What the fake spreadsheet applications of one test were asked, in order. Cells read
// "row,column text", e.g. "1,1 Results", number cells "row,column #value", e.g. "2,2 #3".
struct SpreadsheetLog
{
    int created = 0;
    QStringList calls;
    QString workbookPath; // what each application says it showed
};

class FakeSpreadsheet : public SpreadsheetApplication
{
public:
    explicit FakeSpreadsheet(std::shared_ptr<SpreadsheetLog> log) : m_log(std::move(log)) {}

    void addWorkbook() override { m_log->calls << QStringLiteral("workbook"); }
    void setCell(int row, int column, const QString& text) override
    {
        m_log->calls << QStringLiteral("%1,%2 %3").arg(row).arg(column).arg(text);
    }
    void setNumber(int row, int column, double value) override
    {
        m_log->calls << QStringLiteral("%1,%2 #%3").arg(row).arg(column).arg(value, 0, 'g', 17);
    }
    void freezePanes(int rows, int columns) override
    {
        m_log->calls << QStringLiteral("freeze %1,%2").arg(rows).arg(columns);
    }
    void setAutofilter(int lastRow, int lastColumn) override
    {
        m_log->calls << QStringLiteral("filter %1,%2").arg(lastRow).arg(lastColumn);
    }
    void autofitColumns() override { m_log->calls << QStringLiteral("autofit"); }
    void setVisible() override { m_log->calls << QStringLiteral("visible"); }
    QString workbookPath() const override { return m_log->workbookPath; }

private:
    std::shared_ptr<SpreadsheetLog> m_log;
};

// A factory for FakePlatform::spreadsheetFactory whose applications write to log.
inline std::function<std::unique_ptr<SpreadsheetApplication>()>
fakeSpreadsheetFactory(const std::shared_ptr<SpreadsheetLog>& log)
{
    return [log]() -> std::unique_ptr<SpreadsheetApplication> {
        ++log->created;
        return std::make_unique<FakeSpreadsheet>(log);
    };
}

} // namespace tallyfold
