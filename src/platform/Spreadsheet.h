#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tallyfold {

// The largest whole number a sheet keeps and shows digit for digit: a cell holds a double, and
// spreadsheets show at most 15 significant digits. A larger count goes in as its digits' text.
inline constexpr std::uint64_t kSheetMaxExactNumber = 999'999'999'999'999;

// A count as a sheet's number, or nothing when it is too long for one.
inline std::optional<double> sheetNumber(std::uint64_t count)
{
    return count <= kSheetMaxExactNumber ? std::optional<double>(double(count)) : std::nullopt;
}

// Stands in for the spreadsheet application's automation object: it takes the calls in the
// order a transfer makes them. Any call may throw Failure (the application went away).
class SpreadsheetApplication
{
public:
    virtual ~SpreadsheetApplication() = default;

    // Adds a new workbook; its active sheet receives every later write.
    virtual void addWorkbook() = 0;
    // Sets a cell of the active sheet (row and column from 1) to a text.
    virtual void setCell(int row, int column, const QString& text) = 0;
    // Sets a cell to a number, which the sheet aligns, sums and sorts as one.
    virtual void setNumber(int row, int column, double value) = 0;
    // Keeps the first rows and columns in view while the rest of the sheet scrolls.
    virtual void freezePanes(int rows, int columns) = 0;
    // Puts an autofilter on the range from A1 to (lastRow, lastColumn); row 1 is its header.
    virtual void setAutofilter(int lastRow, int lastColumn) = 0;
    // Fits every column of the active sheet to its content.
    virtual void autofitColumns() = 0;
    // Shows the application with the new workbook to the user.
    virtual void setVisible() = 0;
    // Where the shown workbook is, as a person reads it; empty when it has none of its own.
    virtual QString workbookPath() const { return {}; }
};

} // namespace tallyfold
