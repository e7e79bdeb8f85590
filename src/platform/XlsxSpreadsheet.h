#pragma once

#include "platform/Spreadsheet.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace tallyfold {

// The cells of one sheet: cells[row - 1][column - 1], rows and columns from 1; a missing cell is
// empty. An empty text leaves its cell blank.
using SheetCells = std::vector<std::vector<QString>>;

// The largest sheet a workbook file can hold, and the longest text of a cell.
inline constexpr int kSheetMaxRows = 1048576;
inline constexpr int kSheetMaxColumns = 16384;
inline constexpr int kCellMaxLength = 32767;

// Writes a .xlsx workbook of one sheet in which every cell is a text cell. With fitColumns each
// used column is made as wide as its longest text. Throws Failure.
void writeXlsxWorkbook(const QString& path, const SheetCells& cells, bool fitColumns);

// Creates a new empty file "Results <date> <time>.xlsx" in folder (made when missing), with
// " (2)", " (3)", ... before the extension when the name is taken, and returns its path. The file
// is created exclusively, so an earlier workbook is never overwritten. Throws Failure.
QString reserveWorkbookFile(const QString& folder, const QDateTime& now);

// The folder that receives the handed-over workbooks: the user's cache folder.
QString workbookFolder();

// Shows a written workbook to the user; throws Failure when it cannot.
using WorkbookOpener = std::function<void(const QString& path)>;

// A program that shows workbooks on this desktop: LibreOffice on the PATH (it opens the file as
// a new untitled document), else the desktop's default application for .xlsx files. A program
// once found is remembered for the life of the process; while none is found, every call looks.
struct SpreadsheetViewer
{
    enum Kind { None, LibreOffice, DesktopDefault } kind = None;
    QString program; // soffice or libreoffice; xdg-open
};
SpreadsheetViewer findSpreadsheetViewer();
WorkbookOpener openerFor(const SpreadsheetViewer& viewer);

// Stands in for the spreadsheet application: the workbook is built in memory and, once made
// visible, written as a real .xlsx file to a new file in the folder and handed to the opener.
class XlsxSpreadsheet : public SpreadsheetApplication
{
public:
    XlsxSpreadsheet(QString folder, WorkbookOpener opener);

    void addWorkbook() override;
    void setCell(int row, int column, const QString& text) override;
    void autofitColumns() override;
    void setVisible() override;

    // The written workbook's path, empty until it was made visible.
    const QString& workbookPath() const { return m_path; }

private:
    QString m_folder;
    WorkbookOpener m_opener;
    bool m_hasWorkbook = false;
    bool m_fitColumns = false;
    SheetCells m_cells;
    QString m_path;
};

// The spreadsheet application of this desktop; throws Failure when there is none.
std::unique_ptr<SpreadsheetApplication> createXlsxSpreadsheetApplication();

} // namespace tallyfold
