#pragma once

#include <QString>

namespace tallyfold {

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
    // Fits every column of the active sheet to its content.
    virtual void autofitColumns() = 0;
    // Shows the application with the new workbook to the user.
    virtual void setVisible() = 0;
};

} // namespace tallyfold
