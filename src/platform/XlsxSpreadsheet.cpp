/*
 * Builds one-sheet .xlsx workbooks through libxlsxwriter, which is opened with dlopen the first
 * time it is needed, and shows them in a spreadsheet program. XlsxSpreadsheet keeps cells and
 * layout in memory. setVisible reserves a new file name and calls writeXlsxWorkbook, which has
 * buildXlsxWorkbook stream the cells through an XlsxSheetWriter into a temporary file and copy its
 * bytes into an OutputFile. The opener is called after that. The function table and the chosen
 * viewer are process-wide state, each guarded by a mutex. An XlsxSheetWriter needs its constructor
 * to set panes and filter before any row, rows in increasing order, and then one close().
 */
#include "platform/XlsxSpreadsheet.h"

#include "common/BuildConfig.h"
#include "common/Failure.h"
#include "components/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <xlsxwriter.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <dlfcn.h>
#include <unistd.h>

namespace tallyfold {

namespace {

// Excel's widest column, in characters.
constexpr double kMaxColumnWidth = 255;

// libxlsxwriter's functions, looked up when the first workbook is written: linked, the library
// and the zip and crypto libraries it needs were loaded at every start, a millisecond of each
// run of tallyfold-count, most of which write no workbook.
struct XlsxLibrary
{
    // Each field has the exact type of its header declaration through decltype, so calls through
    // these pointers are checked against the library's prototypes.
    decltype(&workbook_new_opt) newWorkbook = nullptr;
    decltype(&workbook_add_worksheet) addWorksheet = nullptr;
    decltype(&workbook_close) close = nullptr;
    decltype(&worksheet_freeze_panes) freezePanes = nullptr;
    decltype(&worksheet_autofilter) autofilter = nullptr;
    decltype(&worksheet_write_string) writeString = nullptr;
    decltype(&worksheet_write_number) writeNumber = nullptr;
    decltype(&worksheet_set_column) setColumn = nullptr;
    decltype(&lxw_strerror) errorText = nullptr;
};

// Guards both g_xlsxSoname and g_xlsxLibrary; xlsxLibrary and useXlsxLibraryForTests both take it.
std::mutex g_xlsxMutex;
std::string g_xlsxSoname = TALLYFOLD_XLSXWRITER_SONAME;
std::optional<XlsxLibrary> g_xlsxLibrary; // once loaded, for the life of the process

// Throws Failure when the library, or a function in it, cannot be found.
const XlsxLibrary& xlsxLibrary()
{
    // The lock is held across dlopen and every lookup, so two threads asking at once load the
    // library once; the second finds g_xlsxLibrary set.
    const std::lock_guard lock(g_xlsxMutex);
    if (g_xlsxLibrary)
        return *g_xlsxLibrary;
    // RTLD_NOW resolves the library's symbols at load, so an incomplete library fails here rather
    // than on a later call; RTLD_LOCAL keeps its symbols away from libraries loaded afterwards.
    void* handle = ::dlopen(g_xlsxSoname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw Failure(QStringLiteral("Cannot write the workbook: ") + QString::fromLocal8Bit(::dlerror()));
    XlsxLibrary library;
    // Casts dlsym's void* to the field's own pointer type. On a missing name the handle is closed
    // before throwing, so g_xlsxLibrary stays empty and the next call starts over.
    const auto find = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
        if (!function) {
            ::dlclose(handle);
            throw Failure(QStringLiteral("Cannot write the workbook: %1 lacks %2")
                              .arg(QString::fromStdString(g_xlsxSoname), QLatin1String(name)));
        }
    };
    find(library.newWorkbook, "workbook_new_opt");
    find(library.addWorksheet, "workbook_add_worksheet");
    find(library.close, "workbook_close");
    find(library.freezePanes, "worksheet_freeze_panes");
    find(library.autofilter, "worksheet_autofilter");
    find(library.writeString, "worksheet_write_string");
    find(library.writeNumber, "worksheet_write_number");
    find(library.setColumn, "worksheet_set_column");
    find(library.errorText, "lxw_strerror");
    // Stored only once all nine lookups have succeeded; the handle stays open because these
    // pointers are used for the rest of the process.
    return g_xlsxLibrary.emplace(library);
}

} // namespace

std::string useXlsxLibraryForTests(std::string soname)
{
    const std::lock_guard lock(g_xlsxMutex);
    // The next xlsxLibrary call loads the new name; a Workbook's library pointer points into this
    // table, hence no workbook may be open across this call.
    g_xlsxLibrary.reset();
    // Returns the name in use before, so a test can put it back.
    return std::exchange(g_xlsxSoname, std::move(soname));
}

namespace {

QString libxlsxwriterFailure(lxw_error error)
{
    // By the time an lxw_error exists the table is loaded, so this only takes the lock and reads
    // the cached errorText.
    return QStringLiteral("Cannot write the workbook: ") + QString::fromUtf8(xlsxLibrary().errorText(error));
}

// The number of characters a text shows (a surrogate pair is one).
int shownLength(const QString& text)
{
    // Counts UTF-16 units that are not low surrogates: "a" followed by an emoji has size 3 (a,
    // high, low) and gives 2.
    int length = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!text[i].isLowSurrogate())
            ++length;
    }
    return length;
}

QString desktopDefaultForXlsx()
{
    // Returns empty when xdg-mime is missing, hangs, fails, or names no default; only emptiness
    // matters to the caller.
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        return {};
    QProcess query;
    query.start(QStringLiteral("xdg-mime"),
                {QStringLiteral("query"), QStringLiteral("default"),
                 QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")});
    // Waits at most three seconds; a hung query is killed and given up to one more second to end.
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
    // Preference order: soffice, then libreoffice, then the desktop default, which needs both
    // xdg-open on the PATH and a non-empty xdg-mime answer; otherwise a None viewer with an empty
    // program.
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

// Keeps libxlsxwriter's types out of the header. library points into g_xlsxLibrary; book is nulled
// once closed, so it is never closed twice.
struct XlsxSheetWriter::Workbook
{
    const XlsxLibrary* library = nullptr;
    lxw_workbook* book = nullptr;
    lxw_worksheet* sheet = nullptr;
    ~Workbook()
    {
        // libxlsxwriter frees a workbook only by closing it; one dropped after a failure is
        // closed into its file, which the caller removes.
        if (book)
            library->close(book);
    }
};

XlsxSheetWriter::XlsxSheetWriter(const QString& path, SheetLayout layout)
    : m_book(std::make_unique<Workbook>()), m_layout(layout)
{
    // May throw before book is set; ~Workbook then sees a null book and does nothing.
    const XlsxLibrary& library = xlsxLibrary();
    m_book->library = &library;
    const QByteArray fileName = QFile::encodeName(path);
    // Rows are streamed to the file in order instead of held until the end, so a sheet of a
    // million rows needs little memory.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    // Any null result is reported as out of memory.
    m_book->book = library.newWorkbook(fileName.constData(), &options);
    if (!m_book->book)
        throw Failure(QStringLiteral("Cannot write the workbook: out of memory"));
    // A null name lets the library choose its default sheet name.
    lxw_worksheet* sheet = library.addWorksheet(m_book->book, nullptr);
    m_book->sheet = sheet;
    if (!sheet)
        throw Failure(libxlsxwriterFailure(LXW_ERROR_MEMORY_MALLOC_FAILED));
    // Set before any row: a streamed sheet refuses ranges over rows already written.
    if (m_layout.frozenRows > 0 || m_layout.frozenColumns > 0)
        library.freezePanes(sheet, lxw_row_t(m_layout.frozenRows), lxw_col_t(m_layout.frozenColumns));
    if (filtered()) {
        // The layout is 1-based and inclusive, the library 0-based: filterLastRow 100,
        // filterLastColumn 3 gives (0,0)-(99,2), that is A1:C100.
        const lxw_error error = library.autofilter(sheet, 0, 0, lxw_row_t(m_layout.filterLastRow - 1),
                                                   lxw_col_t(m_layout.filterLastColumn - 1));
        if (error != LXW_NO_ERROR)
            throw Failure(libxlsxwriterFailure(error));
    }
}

XlsxSheetWriter::~XlsxSheetWriter() = default;

void XlsxSheetWriter::check(int row, int column)
{
    // Checked first, so a write after close() reports "closed" instead of reaching a freed
    // workbook.
    if (!m_book->book)
        throw Failure(QStringLiteral("Cannot write the workbook: it is closed"));
    if (row < 1 || row > kSheetMaxRows || column < 1 || column > kSheetMaxColumns)
        throw Failure(QStringLiteral("Cannot write the workbook: a sheet holds at most 1,048,576 rows "
                                     "and 16,384 columns"));
}

void XlsxSheetWriter::widen(int column, int length)
{
    // Does nothing unless fitColumns. The vector grows zero-filled to the column: column 5 on an
    // empty vector gives size 5, with index 4 set.
    if (!m_layout.fitColumns)
        return;
    if (m_widths.size() < std::size_t(column))
        m_widths.resize(std::size_t(column), 0);
    int& width = m_widths[std::size_t(column - 1)];
    width = std::max(width, length);
}

void XlsxSheetWriter::text(int row, int column, const QString& text)
{
    check(row, column);
    // After the range check, so an out-of-range empty text still throws; an empty text neither
    // writes nor widens.
    if (text.isEmpty())
        return;
    // size() counts UTF-16 units, so a surrogate pair counts two against the limit.
    if (text.size() > kCellMaxLength)
        throw Failure(QStringLiteral("Cannot write the workbook: a cell holds at most 32,767 characters"));
    const lxw_error error = m_book->library->writeString(
        m_book->sheet, lxw_row_t(row - 1), lxw_col_t(column - 1), text.toUtf8().constData(), nullptr);
    if (error != LXW_NO_ERROR)
        throw Failure(libxlsxwriterFailure(error));
    widen(column, shownLength(text));
}

void XlsxSheetWriter::number(int row, int column, double value)
{
    check(row, column);
    const lxw_error error = m_book->library->writeNumber(m_book->sheet, lxw_row_t(row - 1),
                                                         lxw_col_t(column - 1), value, nullptr);
    if (error != LXW_NO_ERROR)
        throw Failure(libxlsxwriterFailure(error));
    // Width is the length at 15 significant digits: 1234.5 gives "1234.5", 6; 1e20 gives "1e+20",
    // 5.
    widen(column, int(QString::number(value, 'g', 15).size()));
}

void XlsxSheetWriter::count(int row, int column, std::uint64_t value)
{
    // A value sheetNumber turns into a double is written as a number; otherwise its decimal digits
    // go in as text.
    if (const std::optional<double> n = sheetNumber(value))
        number(row, column, *n);
    else
        text(row, column, QString::number(value));
}

void XlsxSheetWriter::close()
{
    if (!m_book->book)
        throw Failure(QStringLiteral("Cannot write the workbook: it is closed"));
    lxw_error error = LXW_NO_ERROR;
    // Stops at the first width error, but the workbook is closed either way.
    for (std::size_t c = 0; c < m_widths.size() && error == LXW_NO_ERROR; ++c) {
        // The autofilter's button takes room in the header cell.
        const int button = filtered() && int(c) < m_layout.filterLastColumn ? 3 : 0;
        // A width of 0 means no non-empty cell was written in that column, and its width is left
        // alone.
        if (m_widths[c] > 0)
            error =
                m_book->library->setColumn(m_book->sheet, lxw_col_t(c), lxw_col_t(c),
                                           std::min(kMaxColumnWidth, m_widths[c] + 1.0 + button), nullptr);
    }
    // The workbook is freed by closing it, also after a failure.
    const lxw_error closed = m_book->library->close(m_book->book);
    // Nulled before looking at the result, so neither ~Workbook nor a second close() closes it
    // again.
    m_book->book = nullptr;
    // The first error wins: a width error is reported over a close error.
    if (error == LXW_NO_ERROR)
        error = closed;
    if (error != LXW_NO_ERROR)
        throw Failure(libxlsxwriterFailure(error));
}

void buildXlsxWorkbook(const SheetLayout& layout, const std::function<void(XlsxSheetWriter&)>& fill,
                       const std::function<void(std::string_view)>& out)
{
    // libxlsxwriter writes only to a named file: it is made in a folder of our own, then its bytes
    // go on to the caller's writer, which puts them in place.
    QTemporaryDir folder;
    if (!folder.isValid())
        throw Failure(QStringLiteral("Cannot write the workbook: ") + folder.errorString());
    // A fixed name is enough, as each call gets a folder of its own.
    const QString path = folder.filePath(QStringLiteral("workbook.xlsx"));
    {
        // The scope ends the writer before the file is read. If fill or close throws, ~Workbook
        // closes the book into the file and QTemporaryDir removes the folder during unwinding.
        XlsxSheetWriter writer(path, layout);
        fill(writer);
        writer.close();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("Cannot write the workbook: ") + file.errorString());
    // One 1 MiB block is reused; out receives the chunks in file order, and a read of 0 ends the
    // loop.
    std::vector<char> block(std::size_t(1) << 20);
    for (;;) {
        const qint64 got = file.read(block.data(), qint64(block.size()));
        if (got < 0)
            throw Failure(QStringLiteral("Cannot write the workbook: ") + file.errorString());
        if (got == 0)
            break;
        out(std::string_view(block.data(), std::size_t(got)));
    }
}

void writeXlsxWorkbook(const QString& path, const SheetCells& cells, const SheetLayout& layout)
{
    OutputFile target;
    // Only FsError from open, write or commit is translated; a Failure from building passes
    // through unchanged.
    try {
        target.open(QFile::encodeName(path).toStdString());
        buildXlsxWorkbook(
            layout,
            [&](XlsxSheetWriter& writer) {
                // Rows go out in increasing order, as the streaming writer needs; cells missing
                // from a short row are not written.
                for (std::size_t r = 0; r < cells.size(); ++r) {
                    for (std::size_t c = 0; c < cells[r].size(); ++c) {
                        const SheetCell& cell = cells[r][c];
                        if (cell.isNumber)
                            writer.number(int(r + 1), int(c + 1), cell.number);
                        else
                            writer.text(int(r + 1), int(c + 1), cell.text);
                    }
                }
            },
            [&](std::string_view bytes) { target.write(bytes); });
        target.commit();
    } catch (const FsError& e) {
        throw Failure(QStringLiteral("Cannot write the workbook: ") + QString::fromLocal8Bit(e.what()));
    }
}

QString reserveWorkbookFile(const QString& folder, const QDateTime& now)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        throw Failure(QStringLiteral("Path not found: ") + folder);
    const QString stem = QStringLiteral("Results ") + now.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    // n 1 is the bare stem, then " (2)" up to " (9999)". NewOnly fails on a taken name; exists()
    // tells that case from any other failure, which throws Qt's error text. The file is closed
    // empty when QFile goes out of scope.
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
    // Held during the lookup, so a second caller waits for the first result instead of running
    // xdg-mime again.
    const std::lock_guard<std::mutex> lock(mutex);
    if (found.kind == SpreadsheetViewer::None)
        found = lookUpSpreadsheetViewer();
    return found;
}

WorkbookOpener openerFor(const SpreadsheetViewer& viewer, const NotShown& notShown)
{
    // Copies viewer and notShown, so the opener does not depend on its arguments living on.
    return [viewer, notShown](const QString& path) {
        // An argument list, never a shell: the path goes to the program exactly as it is.
        QStringList arguments;
        if (viewer.kind == SpreadsheetViewer::LibreOffice)
            arguments << QStringLiteral("--calc") << QStringLiteral("-n");
        arguments << path;
        const QString cannotStart =
            QStringLiteral("Cannot start the spreadsheet application to show ") + path;
        // Checked before any process exists, so a None viewer throws without starting anything.
        if (viewer.kind == SpreadsheetViewer::None)
            throw Failure(cannotStart);
        // Watched rather than detached, so that an error it ends with is told. It has no parent
        // and no pipes and a session of its own: it outlives this program and its terminal, and
        // nothing it prints can stop it once this program has ended.
        auto* process = new QProcess;
        process->setProgram(viewer.program);
        process->setArguments(arguments);
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        // Runs in the child before the program starts, giving it a session of its own.
        process->setChildProcessModifier([] { ::setsid(); });
        // With process as context, the connection goes when the process is deleted; deleteLater
        // defers that until the event loop runs, so program() can still be read below.
        QObject::connect(
            process, &QProcess::finished, process,
            [process, path, notShown](int exitCode, QProcess::ExitStatus status) {
                process->deleteLater();
                // Success, or no callback, says nothing; otherwise the text names only the
                // program's file, like "xdg-open crashed" or "soffice ended with exit code 1".
                if (!notShown || (status == QProcess::NormalExit && exitCode == 0))
                    return;
                notShown(path,
                         status == QProcess::NormalExit
                             ? QStringLiteral("%1 ended with exit code %2")
                                   .arg(QFileInfo(process->program()).fileName())
                                   .arg(exitCode)
                             : QStringLiteral("%1 crashed").arg(QFileInfo(process->program()).fileName()));
            });
        process->start();
        // If it fails to start, finished is not emitted, so it is deleted here.
        if (!process->waitForStarted()) {
            delete process;
            throw Failure(cannotStart);
        }
    };
}

XlsxSpreadsheet::XlsxSpreadsheet(QString folder, WorkbookOpener opener)
    : m_folder(std::move(folder)), m_opener(std::move(opener))
{
}

void XlsxSpreadsheet::addWorkbook()
{
    // Starts over: default layout, no cells, and an empty path so setVisible writes and shows
    // again.
    m_hasWorkbook = true;
    m_layout = SheetLayout();
    m_cells.clear();
    m_path.clear();
}

namespace {

// kNoWorkbook is thrown for calls before addWorkbook, kOutOfSheet for arguments outside the
// sheet's bounds.
const QString kNoWorkbook = QStringLiteral("Object variable or With block variable not set");
const QString kOutOfSheet = QStringLiteral("Application-defined or object-defined error");

} // namespace

SheetCell& XlsxSpreadsheet::cellAt(int row, int column)
{
    if (!m_hasWorkbook)
        throw Failure(kNoWorkbook);
    if (row < 1 || row > kSheetMaxRows || column < 1 || column > kSheetMaxColumns)
        throw Failure(kOutOfSheet);
    // Grows only as far as asked: setting (3,2) on an empty sheet gives three rows, rows 1 and 2
    // empty and row 3 with two cells.
    if (m_cells.size() < size_t(row))
        m_cells.resize(size_t(row));
    std::vector<SheetCell>& cells = m_cells[size_t(row - 1)];
    if (cells.size() < size_t(column))
        cells.resize(size_t(column));
    return cells[size_t(column - 1)];
}

void XlsxSpreadsheet::setCell(int row, int column, const QString& text)
{
    // Checked before cellAt, so an overlong text throws kOutOfSheet even without a workbook.
    if (text.size() > kCellMaxLength)
        throw Failure(kOutOfSheet);
    cellAt(row, column) = SheetCell{text, 0, false};
}

void XlsxSpreadsheet::setNumber(int row, int column, double value)
{
    // The text stays empty and isNumber selects the number when written.
    cellAt(row, column) = SheetCell{QString(), value, true};
}

void XlsxSpreadsheet::freezePanes(int rows, int columns)
{
    if (!m_hasWorkbook)
        throw Failure(kNoWorkbook);
    // Accepts 0 to max minus 1; 0 and 0 mean no panes, since the writer freezes only when either
    // is above 0.
    if (rows < 0 || rows >= kSheetMaxRows || columns < 0 || columns >= kSheetMaxColumns)
        throw Failure(kOutOfSheet);
    m_layout.frozenRows = rows;
    m_layout.frozenColumns = columns;
}

void XlsxSpreadsheet::setAutofilter(int lastRow, int lastColumn)
{
    if (!m_hasWorkbook)
        throw Failure(kNoWorkbook);
    // The filter always starts at A1; only addWorkbook clears it.
    if (lastRow < 1 || lastRow > kSheetMaxRows || lastColumn < 1 || lastColumn > kSheetMaxColumns)
        throw Failure(kOutOfSheet);
    m_layout.filterLastRow = lastRow;
    m_layout.filterLastColumn = lastColumn;
}

void XlsxSpreadsheet::autofitColumns()
{
    if (!m_hasWorkbook)
        throw Failure(kNoWorkbook);
    m_layout.fitColumns = true;
}

void XlsxSpreadsheet::setVisible()
{
    // Without a workbook there is nothing to show; a workbook is shown once.
    if (!m_hasWorkbook || !m_path.isEmpty())
        return;
    // The reserved empty file holds the name. On any failure it is removed and the exception
    // rethrown, leaving m_path empty so a later call tries again under a new name.
    const QString path = reserveWorkbookFile(m_folder, QDateTime::currentDateTime());
    try {
        writeXlsxWorkbook(path, m_cells, m_layout);
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    // Set before the opener runs: if the opener throws, the workbook still counts as shown, and
    // workbookPath reports it.
    m_path = path;
    m_opener(path);
}

std::unique_ptr<SpreadsheetApplication> createXlsxSpreadsheetApplication(const NotShown& notShown)
{
    // Looked up once here; the opener keeps this viewer for the application's whole life.
    const SpreadsheetViewer viewer = findSpreadsheetViewer();
    if (viewer.kind == SpreadsheetViewer::None)
        throw Failure(QStringLiteral("Cannot create the spreadsheet application: no program for .xlsx "
                                     "workbooks is installed"));
    return std::make_unique<XlsxSpreadsheet>(workbookFolder(), openerFor(viewer, notShown));
}

} // namespace tallyfold
