#include "platform/XlsxSpreadsheet.h"

#include "common/Failure.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <xlsxwriter.h>

#include <algorithm>
#include <mutex>

namespace tallyfold {

namespace {

// Excel's widest column, in characters.
constexpr double kMaxColumnWidth = 255;

QString libxlsxwriterFailure(lxw_error error)
{
    return QStringLiteral("Cannot write the workbook: ") + QString::fromUtf8(lxw_strerror(error));
}

// The number of characters a text shows (a surrogate pair is one).
int shownLength(const QString& text)
{
    int length = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text[i].isLowSurrogate())
            ++length;
    }
    return length;
}

QString desktopDefaultForXlsx()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        return {};
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"),
                 QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")});
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return {};
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return {};
    return QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
}

SpreadsheetViewer lookUpSpreadsheetViewer()
{
    for (const char* name : {"soffice", "libreoffice"}) {
        const QString program = QStandardPaths::findExecutable(QLatin1String(name));
        if (!program.isEmpty())
            return {SpreadsheetViewer::LibreOffice, program};
    }
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty() && !desktopDefaultForXlsx().isEmpty())
        return {SpreadsheetViewer::DesktopDefault, opener};
    return {};
}

} // namespace

void writeXlsxWorkbook(const QString& path, const SheetCells& cells, bool fitColumns)
{
    const QByteArray fileName = QFile::encodeName(path);
    // Rows are streamed to the file in order instead of held until the end, so a sheet of a
    // million rows needs little memory.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* workbook = workbook_new_opt(fileName.constData(), &options);
    if (!workbook)
        throw Failure(QStringLiteral("Cannot write the workbook: out of memory"));
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    lxw_error error = sheet ? LXW_NO_ERROR : LXW_ERROR_MEMORY_MALLOC_FAILED;
    if (fitColumns) {
        std::vector<int> widths;
        for (const std::vector<QString>& row : cells) {
            if (widths.size() < row.size())
                widths.resize(row.size(), 0);
            for (size_t c = 0; c < row.size(); ++c)
                widths[c] = std::max(widths[c], shownLength(row[c]));
        }
        for (size_t c = 0; c < widths.size() && error == LXW_NO_ERROR; ++c) {
            if (widths[c] > 0)
                error = worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c),
                                             std::min(kMaxColumnWidth, widths[c] + 1.0), nullptr);
        }
    }
    for (size_t r = 0; r < cells.size() && error == LXW_NO_ERROR; ++r) {
        for (size_t c = 0; c < cells[r].size() && error == LXW_NO_ERROR; ++c) {
            const QString& text = cells[r][c];
            if (!text.isEmpty())
                error = worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), text.toUtf8().constData(),
                                               nullptr);
        }
    }
    // The workbook is freed by closing it, also after a failure.
    const lxw_error closed = workbook_close(workbook);
    if (error == LXW_NO_ERROR)
        error = closed;
    if (error != LXW_NO_ERROR)
        throw Failure(libxlsxwriterFailure(error));
}

QString reserveWorkbookFile(const QString& folder, const QDateTime& now)
{
    if (!QDir().mkpath(folder))
        throw Failure(QStringLiteral("Path not found: ") + folder);
    const QString stem = QStringLiteral("Results ") + now.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? stem : stem + QStringLiteral(" (%1)").arg(n);
        QFile file(QDir(folder).filePath(name + QStringLiteral(".xlsx")));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return file.fileName();
        if (file.exists())
            continue;
        throw Failure(file.errorString());
    }
    throw Failure(QStringLiteral("File already exists"));
}

QString workbookFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Quarnwick/Tallyfold");
}

SpreadsheetViewer findSpreadsheetViewer()
{
    // The lookup may wait seconds for xdg-mime on the window's thread, and one click asks twice:
    // a program once found is kept for the life of the process. "None" is asked again, as one
    // may have been installed since.
    static std::mutex mutex;
    static SpreadsheetViewer found;
    const std::lock_guard<std::mutex> lock(mutex);
    if (found.kind == SpreadsheetViewer::None)
        found = lookUpSpreadsheetViewer();
    return found;
}

WorkbookOpener openerFor(const SpreadsheetViewer& viewer)
{
    return [viewer](const QString& path) {
        // An argument list, never a shell: the path goes to the program exactly as it is.
        QStringList arguments;
        if (viewer.kind == SpreadsheetViewer::LibreOffice)
            arguments << QStringLiteral("--calc") << QStringLiteral("-n");
        arguments << path;
        if (viewer.kind == SpreadsheetViewer::None || !QProcess::startDetached(viewer.program, arguments))
            throw Failure(QStringLiteral("Cannot start the spreadsheet application to show ") + path);
    };
}

XlsxSpreadsheet::XlsxSpreadsheet(QString folder, WorkbookOpener opener)
    : m_folder(std::move(folder)), m_opener(std::move(opener))
{
}

void XlsxSpreadsheet::addWorkbook()
{
    m_hasWorkbook = true;
    m_fitColumns = false;
    m_cells.clear();
    m_path.clear();
}

void XlsxSpreadsheet::setCell(int row, int column, const QString& text)
{
    if (!m_hasWorkbook)
        throw Failure(QStringLiteral("Object variable or With block variable not set"));
    if (row < 1 || row > kSheetMaxRows || column < 1 || column > kSheetMaxColumns ||
        text.size() > kCellMaxLength)
        throw Failure(QStringLiteral("Application-defined or object-defined error"));
    if (m_cells.size() < size_t(row))
        m_cells.resize(size_t(row));
    std::vector<QString>& cells = m_cells[size_t(row - 1)];
    if (cells.size() < size_t(column))
        cells.resize(size_t(column));
    cells[size_t(column - 1)] = text;
}

void XlsxSpreadsheet::autofitColumns()
{
    if (!m_hasWorkbook)
        throw Failure(QStringLiteral("Object variable or With block variable not set"));
    m_fitColumns = true;
}

void XlsxSpreadsheet::setVisible()
{
    // Without a workbook there is nothing to show; a workbook is shown once.
    if (!m_hasWorkbook || !m_path.isEmpty())
        return;
    const QString path = reserveWorkbookFile(m_folder, QDateTime::currentDateTime());
    try {
        writeXlsxWorkbook(path, m_cells, m_fitColumns);
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    m_path = path;
    m_opener(path);
}

std::unique_ptr<SpreadsheetApplication> createXlsxSpreadsheetApplication()
{
    const SpreadsheetViewer viewer = findSpreadsheetViewer();
    if (viewer.kind == SpreadsheetViewer::None)
        throw Failure(QStringLiteral("Cannot create the spreadsheet application: no program for .xlsx "
                                     "workbooks is installed"));
    return std::make_unique<XlsxSpreadsheet>(workbookFolder(), openerFor(viewer));
}

} // namespace tallyfold
