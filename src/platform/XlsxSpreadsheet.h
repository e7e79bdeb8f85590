#pragma once

#include "platform/Spreadsheet.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfold {

// A cell of a sheet: a text, or a number when isNumber. An empty text leaves the cell blank.
struct SheetCell
{
    QString text;
    double number = 0;
    bool isNumber = false;
};

// The cells of one sheet: cells[row - 1][column - 1], rows and columns from 1; a missing cell is
// blank.
using SheetCells = std::vector<std::vector<SheetCell>>;

// The largest sheet a workbook file can hold, and the longest text of a cell.
inline constexpr int kSheetMaxRows = 1048576;
inline constexpr int kSheetMaxColumns = 16384;
inline constexpr int kCellMaxLength = 32767;

// How the sheet is set out besides its cells.
struct SheetLayout
{
    bool fitColumns = false; // each used column as wide as its longest cell
    int frozenRows = 0;      // rows and columns kept in view while the rest scrolls
    int frozenColumns = 0;
    int filterLastRow = 0; // an autofilter from A1 to (filterLastRow, filterLastColumn); none when 0
    int filterLastColumn = 0;
};

// Writes one sheet into a new .xlsx file, streamed: rows come in increasing order (the cells of
// a row in any order), so a sheet of a million rows needs little memory. The panes and the filter
// are set at the start, the widths at close(). Every failure throws Failure.
class XlsxSheetWriter
{
public:
    XlsxSheetWriter(const QString& path, SheetLayout layout);
    ~XlsxSheetWriter(); // a workbook not closed is dropped
    XlsxSheetWriter(const XlsxSheetWriter&) = delete;
    XlsxSheetWriter& operator=(const XlsxSheetWriter&) = delete;

    // Rows and columns from 1. An empty text writes nothing.
    void text(int row, int column, const QString& text);
    void number(int row, int column, double value);
    // A count: a number up to kSheetMaxExactNumber, its digits as text beyond.
    void count(int row, int column, std::uint64_t value);
    void close();

private:
    void check(int row, int column);
    bool filtered() const { return m_layout.filterLastRow > 0 && m_layout.filterLastColumn > 0; }
    void widen(int column, int length);

    struct Workbook;
    std::unique_ptr<Workbook> m_book;
    SheetLayout m_layout;
    std::vector<int> m_widths; // per column: the longest cell's length
};

// Builds a workbook in a private temporary folder (fill writes its cells) and hands its bytes
// to out in blocks, then removes it; so the workbook reaches its target through the caller's
// writer. Throws Failure, or whatever out throws.
void buildXlsxWorkbook(const SheetLayout& layout, const std::function<void(XlsxSheetWriter&)>& fill,
                       const std::function<void(std::string_view)>& out);

// Tests: the libxlsxwriter loaded from now on, by its file name; returns the name before. The
// library already loaded is dropped (not unloaded), so no workbook may be open.
std::string useXlsxLibraryForTests(std::string soname);

// Writes a workbook of one sheet to path through OutputFile. Throws Failure.
void writeXlsxWorkbook(const QString& path, const SheetCells& cells, const SheetLayout& layout);

// Creates a new empty file "Results <date> <time>.xlsx" in folder (made when missing), with
// " (2)", " (3)", ... before the extension when the name is taken, and returns its path. The file
// is created exclusively, so an earlier workbook is never overwritten. Throws Failure.
QString reserveWorkbookFile(const QString& folder, const QDateTime& now);

// The folder that receives the handed-over workbooks: the user's cache folder.
QString workbookFolder();

// Shows a written workbook to the user; throws Failure when it cannot.
using WorkbookOpener = std::function<void(const QString& path)>;
// Told, later and on the thread that started it, when the program showing a workbook ends with
// an error: the workbook's path and what happened.
using NotShown = std::function<void(const QString& path, const QString& reason)>;

// A program that shows workbooks on this desktop: LibreOffice on the PATH (it opens the file as
// a new untitled document), else the desktop's default application for .xlsx files. A program
// once found is remembered for the life of the process; while none is found, every call looks.
struct SpreadsheetViewer
{
    enum Kind { None, LibreOffice, DesktopDefault } kind = None;
    QString program; // soffice or libreoffice; xdg-open
};
SpreadsheetViewer findSpreadsheetViewer();
// Starts the viewer on the workbook; throws Failure when it cannot be started, and calls
// notShown (when given) if it ends with an error code or crashes.
WorkbookOpener openerFor(const SpreadsheetViewer& viewer, const NotShown& notShown = {});

// Stands in for the spreadsheet application: the workbook is built in memory and, once made
// visible, written as a real .xlsx file to a new file in the folder and handed to the opener.
class XlsxSpreadsheet : public SpreadsheetApplication
{
public:
    XlsxSpreadsheet(QString folder, WorkbookOpener opener);

    void addWorkbook() override;
    void setCell(int row, int column, const QString& text) override;
    void setNumber(int row, int column, double value) override;
    void freezePanes(int rows, int columns) override;
    void setAutofilter(int lastRow, int lastColumn) override;
    void autofitColumns() override;
    void setVisible() override;

    QString workbookPath() const override { return m_path; }

private:
    SheetCell& cellAt(int row, int column);

    QString m_folder;
    WorkbookOpener m_opener;
    bool m_hasWorkbook = false;
    SheetLayout m_layout;
    SheetCells m_cells;
    QString m_path;
};

// The spreadsheet application of this desktop; throws Failure when there is none.
std::unique_ptr<SpreadsheetApplication> createXlsxSpreadsheetApplication(const NotShown& notShown = {});

} // namespace tallyfold
