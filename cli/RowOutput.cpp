#include "cli/RowOutput.h"

#include "common/Codec1252.h"
#include "common/Failure.h"
#include "common/Paths.h"
#include "components/ListModel.h"
#include "counting/RunRows.h"
#include "counting/RunTexts.h"
#include "output/ColumnText.h"
#include "output/CountTable.h"
#include "output/GridCells.h"
#include "platform/XlsxSpreadsheet.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include <unistd.h>

namespace tallyfold::cli {

namespace {
constexpr std::size_t kFlushSize = std::size_t(1) << 20;
} // namespace

bool Sink::open(const std::string& path, std::string& error)
{
    if (path.empty())
        return true;
    try {
        m_file.open(path);
    } catch (const FsError& e) {
        error = e.what();
        return false;
    }
    m_toFile = true;
    return true;
}

void Sink::write(std::string_view bytes)
{
    m_buffer.append(bytes);
    if (m_buffer.size() >= kFlushSize)
        flush();
}

void Sink::flush()
{
    if (m_buffer.empty() || !m_error.empty()) {
        m_buffer.clear();
        return;
    }
    if (m_toFile) {
        try {
            m_file.write(m_buffer);
        } catch (const FsError& e) {
            m_error = e.what(); // the file is closed and an existing one left as it was
        }
    } else if (std::fwrite(m_buffer.data(), 1, m_buffer.size(), stdout) != m_buffer.size()) {
        m_error = std::strerror(errno);
    }
    m_buffer.clear();
}

bool Sink::toTerminal() const
{
    return m_toFile ? m_file.isTerminal() : ::isatty(STDOUT_FILENO) == 1;
}

bool Sink::finish(std::string& error)
{
    flush();
    if (m_toFile) {
        if (m_error.empty()) {
            try {
                m_file.commit();
            } catch (const FsError& e) {
                m_error = e.what();
            }
        }
        m_file.cancel();
    } else if (m_error.empty() && std::fflush(stdout) != 0) {
        m_error = std::strerror(errno);
    }
    error = m_error;
    return m_error.empty();
}

namespace {

// Length of the valid UTF-8 sequence that starts at s[i] (1 to 4), or 0 when none starts there:
// overlong forms, surrogates and values above U+10FFFF are not UTF-8.
std::size_t utf8Length(std::string_view s, std::size_t i)
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80)
        return 1;
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF)
        n = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    if (s.size() - i < n || at(i + 1) < low || at(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    return n;
}

// What a terminal takes as an instruction: C0 controls, DEL and C1 controls (U+0080..U+009F).
bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

void appendHexByte(std::string& out, const char* prefix, unsigned char byte)
{
    static const char kDigits[] = "0123456789abcdef";
    out += prefix;
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

// Walks bytes as UTF-8 and calls plain(i, n) for each valid character that is no control,
// control(i, n, code) for each control and broken(i) for each byte that is not UTF-8.
template <class Plain, class Control, class Broken>
void walkUtf8(std::string_view bytes, Plain plain, Control control, Broken broken)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8Length(bytes, i);
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (n == 0) {
            broken(i);
            i += 1;
            continue;
        }
        char32_t code = lead;
        if (n == 2 && lead == 0xC2)
            code = static_cast<unsigned char>(bytes[i + 1]);
        if (isControl(code))
            control(i, n, code);
        else
            plain(i, n);
        i += n;
    }
}

// Tab, LF and CR by their letters, anything else byte by byte as \xHH.
std::string escapedBytes(std::string_view bytes, bool doubleBackslash)
{
    std::string out;
    out.reserve(bytes.size());
    walkUtf8(
        bytes,
        [&](std::size_t i, std::size_t n) {
            if (doubleBackslash && bytes[i] == '\\')
                out += "\\\\";
            else
                out.append(bytes.substr(i, n));
        },
        [&](std::size_t i, std::size_t n, char32_t code) {
            if (code == '\t')
                out += "\\t";
            else if (code == '\n')
                out += "\\n";
            else if (code == '\r')
                out += "\\r";
            else
                for (std::size_t k = i; k < i + n; ++k)
                    appendHexByte(out, "\\x", static_cast<unsigned char>(bytes[k]));
        },
        [&](std::size_t i) { appendHexByte(out, "\\x", static_cast<unsigned char>(bytes[i])); });
    return out;
}

} // namespace

std::string escapeTsv(std::string_view bytes)
{
    return escapedBytes(bytes, true);
}

std::string escapeControls(std::string_view bytes)
{
    return escapedBytes(bytes, false);
}

QString escapeControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (!isControl(c))
            out += ch;
        else if (c == '\t')
            out += QLatin1String("\\t");
        else if (c == '\n')
            out += QLatin1String("\\n");
        else if (c == '\r')
            out += QLatin1String("\\r");
        else {
            std::string hex;
            appendHexByte(hex, "\\x", static_cast<unsigned char>(c));
            out += QLatin1String(hex.data(), qsizetype(hex.size()));
        }
    }
    return out;
}

bool isUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8Length(bytes, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string quoteJson(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    walkUtf8(
        bytes,
        [&](std::size_t i, std::size_t n) {
            if (bytes[i] == '"' || bytes[i] == '\\')
                out += '\\';
            out.append(bytes.substr(i, n));
        },
        [&](std::size_t, std::size_t, char32_t code) {
            switch (code) {
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                appendHexByte(out, "\\u00", static_cast<unsigned char>(code));
            }
        },
        [&](std::size_t) { out += "\\ufffd"; });
    out += '"';
    return out;
}

namespace {

void appendNumber(std::string& out, std::uint64_t n)
{
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    out.append(digits, end);
}

// One line per row, file part + entry part + count + end; the parts that do not change from row
// to row are built once and the line in a reused string.
class LineWriter : public RowWriter
{
public:
    using FilePart = std::function<std::string(std::size_t file)>;
    LineWriter(Sink& sink, FilePart filePart, std::vector<std::string> entryParts, std::string end)
        : m_sink(sink), m_filePart(std::move(filePart)), m_entryParts(std::move(entryParts)),
          m_end(std::move(end))
    {
    }
    void counts(std::size_t file, const std::vector<std::uint64_t>& counts) override
    {
        const std::string filePart = m_filePart(file);
        for (std::size_t j = 0; j < counts.size(); ++j) {
            m_line.assign(filePart);
            m_line += m_entryParts[j];
            appendNumber(m_line, counts[j]);
            m_line += m_end;
            m_sink.write(m_line);
        }
    }
    void end() override {}

private:
    Sink& m_sink;
    FilePart m_filePart;
    std::vector<std::string> m_entryParts;
    std::string m_end;
    std::string m_line;
};

std::unique_ptr<RowWriter> tsvWriter(Sink& sink, const std::vector<FileName>& files,
                                     const QStringList& entries)
{
    sink.write("file\tentry\tcount\n");
    std::vector<std::string> entryParts;
    for (const QString& e : entries)
        entryParts.push_back(escapeTsv(e.toUtf8().toStdString()) + '\t');
    return std::make_unique<LineWriter>(
        sink,
        [&files](std::size_t file) {
            return (file == kAllFiles ? std::string() : escapeTsv(files[file].bytes)) + '\t';
        },
        std::move(entryParts), "\n");
}

std::unique_ptr<RowWriter> jsonWriter(Sink& sink, const std::vector<FileName>& files,
                                      const QStringList& entries)
{
    std::vector<std::string> entryParts;
    for (const QString& e : entries)
        entryParts.push_back(",\"entry\":" + quoteJson(e.toUtf8().toStdString()) + ",\"count\":");
    // A file name that is not UTF-8 shows U+FFFD for each stray byte in "file", and its exact
    // bytes in "file_bytes", written with the tsv escapes.
    return std::make_unique<LineWriter>(
        sink,
        [&files](std::size_t file) {
            if (file == kAllFiles)
                return std::string("{\"file\":null");
            const std::string& bytes = files[file].bytes;
            std::string part = "{\"file\":" + quoteJson(bytes);
            if (!isUtf8(bytes))
                part += ",\"file_bytes\":" + quoteJson(escapeTsv(bytes));
            return part;
        },
        std::move(entryParts), "}\n");
}

// The rows as the results list would hold them, every one ticked; written with the window's
// column rules once all are in.
class TextWriter : public RowWriter
{
public:
    TextWriter(Sink& sink, const std::vector<FileName>& files, const QStringList& entries, bool withFileName,
               bool showControls)
        : m_sink(sink), m_files(files), m_entries(entries), m_withFileName(withFileName),
          m_showControls(showControls)
    {
        m_rows.headers = {QStringLiteral("Results"), QStringLiteral("Count")};
        m_rows.columns.resize(2);
    }
    void counts(std::size_t file, const std::vector<std::uint64_t>& counts) override
    {
        const bool withFileName = m_withFileName && file != kAllFiles;
        const QString fileText = withFileName ? m_files[file].text : QString();
        for (std::size_t j = 0; j < counts.size(); ++j) {
            const QString text = resultRowText(fileText, m_entries[qsizetype(j)], withFileName);
            // Escaped before the widths are taken, so the columns stay aligned on the screen.
            m_rows.columns[0].push_back(m_showControls ? escapeControls(text) : text);
            m_rows.columns[1].push_back(QString::number(counts[j]));
            m_rows.ticks.push_back(1);
        }
    }
    void end() override
    {
        // Line by line rather than alignedText's one string: the same bytes without holding
        // the whole file's text at once.
        const std::vector<int> widths = columnWidths(m_rows, true);
        QString text;
        appendHeaderLine(text, m_rows, widths);
        for (int r = 0; r < m_rows.rowCount(); ++r) {
            appendRowLine(text, m_rows, r, widths);
            if (text.size() >= qsizetype(kFlushSize)) {
                m_sink.write(encode1252Lossy(text));
                text.clear();
            }
        }
        m_sink.write(encode1252Lossy(text));
    }

private:
    Sink& m_sink;
    const std::vector<FileName>& m_files;
    const QStringList& m_entries;
    bool m_withFileName;
    bool m_showControls;
    RowTable m_rows;
};

// The file's name as a person reads it, in UTF-8 formats: U+FFFD for each byte that is not UTF-8.
QString fileText(const std::vector<FileName>& files, std::size_t file)
{
    return file == kAllFiles ? QString() : pathForDisplay(files[file].text);
}

std::unique_ptr<RowWriter> csvWriter(Sink& sink, const std::vector<FileName>& files,
                                     const QStringList& entries, bool showControls)
{
    const auto shown = [showControls](const QString& text) {
        return showControls ? escapeControls(text) : text;
    };
    sink.write("file,entry,count\r\n");
    std::vector<std::string> entryParts;
    for (const QString& e : entries)
        entryParts.push_back(csvTextField(shown(e)) + ',');
    return std::make_unique<LineWriter>(
        sink, [&files, shown](std::size_t file) { return csvTextField(shown(fileText(files, file))) + ','; },
        std::move(entryParts), "\r\n");
}

// Holds the run's counts and writes them at the end: the files-by-entries table in any format but
// json, or the list as a workbook (whose size must be known before its first row).
class HeldWriter : public RowWriter
{
public:
    HeldWriter(Format format, Layout layout, bool separate, Sink& sink, const std::vector<FileName>& files,
               const QStringList& entries, bool showControls)
        : m_format(format), m_layout(layout), m_sink(sink), m_files(files), m_showControls(showControls)
    {
        QStringList names;
        for (std::size_t i = 0; i < files.size(); ++i)
            names << files[i].text;
        m_run = RunCounts::start(separate, names, entries);
    }
    void counts(std::size_t file, const std::vector<std::uint64_t>& counts) override
    {
        m_run.recordCounts(file, counts);
    }
    void failed(std::size_t file, const std::string& reason) override
    {
        m_run.recordFailure(file, QString::fromLocal8Bit(reason.c_str()));
    }
    void end() override
    {
        if (m_format == Format::Xlsx) {
            if (m_layout == Layout::Table)
                tableWorkbook();
            else
                listWorkbook();
            return;
        }
        const CountTable table(std::move(m_run));
        switch (m_format) {
        case Format::Tsv:
            tableTsv(table);
            break;
        case Format::Csv:
            tableCsv(table);
            break;
        default:
            tableText(table);
        }
    }

private:
    QString shown(const QString& text) const { return m_showControls ? escapeControls(text) : text; }

    void tableText(const CountTable& table)
    {
        // The window's text file: aligned columns, 1252, CR LF, a tab after every field.
        RowTable rows;
        for (const GridCell& cell : table.headerRecord())
            rows.headers << shown(cell.text);
        rows.columns.resize(std::size_t(rows.headers.size()));
        for (int r = 0; r < table.rowCount(); ++r) {
            const GridRecord record = table.bodyRecord(r);
            for (std::size_t c = 0; c < record.size(); ++c)
                rows.columns[c].push_back(shown(record[c].text));
            rows.ticks.push_back(1);
        }
        const std::vector<int> widths = columnWidths(rows, true);
        QString text;
        appendHeaderLine(text, rows, widths);
        for (int r = 0; r < rows.rowCount(); ++r) {
            appendRowLine(text, rows, r, widths);
            if (text.size() >= qsizetype(kFlushSize)) {
                m_sink.write(encode1252Lossy(text));
                text.clear();
            }
        }
        m_sink.write(encode1252Lossy(text));
    }

    void tableTsv(const CountTable& table)
    {
        // As the tsv list: a file by its exact bytes, escaped; LF.
        std::string line;
        for (const GridCell& cell : table.headerRecord()) {
            line += line.empty() ? "" : "\t";
            line += escapeTsv(cell.text.toUtf8().toStdString());
        }
        m_sink.write(line + '\n');
        for (int r = 0; r < table.rowCount(); ++r) {
            line = table.isTotalRow(r) ? escapeTsv(CountTable::totalLabel().toStdString())
                                       : escapeTsv(m_files[std::size_t(r)].bytes);
            for (int c = 0; c < table.columnCount(); ++c) {
                line += '\t';
                if (const std::optional<std::uint64_t> v = table.value(r, c))
                    appendNumber(line, *v);
            }
            m_sink.write(line + '\n');
        }
    }

    void tableCsv(const CountTable& table)
    {
        std::string out;
        GridRecord record = table.headerRecord();
        for (int r = -1; r < table.rowCount(); ++r) {
            if (r >= 0)
                record = table.bodyRecord(r);
            for (GridCell& cell : record)
                cell.text = shown(cell.text);
            appendCsvRecord(out, record);
            if (out.size() >= kFlushSize) {
                m_sink.write(out);
                out.clear();
            }
        }
        m_sink.write(out);
    }

    void writeWorkbook(const SheetLayout& layout, const std::function<void(XlsxSheetWriter&)>& fill)
    {
        buildXlsxWorkbook(layout, fill, [this](std::string_view bytes) { m_sink.write(bytes); });
    }

    void tableWorkbook()
    {
        const CountTable table(std::move(m_run));
        const GridRecord header = table.headerRecord();
        SheetLayout layout;
        layout.fitColumns = true;
        layout.frozenRows = 1;
        layout.frozenColumns = 1;
        if (table.fileCount() > 0) {
            layout.filterLastRow = table.fileCount() + 1;
            layout.filterLastColumn = int(header.size());
        }
        if (table.rowCount() + 1 > kSheetMaxRows || int(header.size()) > kSheetMaxColumns)
            throw Failure(
                QStringLiteral("a workbook's sheet holds at most 1,048,576 rows and 16,384 columns; "
                               "the table has %1 rows and %2 columns")
                    .arg(table.rowCount() + 1)
                    .arg(header.size()));
        writeWorkbook(layout, [&](XlsxSheetWriter& sheet) {
            for (std::size_t c = 0; c < header.size(); ++c)
                sheet.text(1, int(c + 1), header[c].text);
            for (int r = 0; r < table.rowCount(); ++r) {
                const GridRecord record = table.bodyRecord(r);
                for (std::size_t c = 0; c < record.size(); ++c) {
                    if (record[c].number)
                        sheet.count(r + 2, int(c + 1), *record[c].number);
                    else
                        sheet.text(r + 2, int(c + 1), record[c].text);
                }
            }
        });
    }

    void listWorkbook()
    {
        // The tsv's rows: a readable file's counts in entry order, file by file; one-count mode the
        // totals with an empty file column.
        const std::size_t m = std::size_t(m_run.entries.size());
        std::vector<std::size_t> files;
        if (m_run.separate) {
            for (std::size_t i = 0; i < m_files.size(); ++i)
                if (!m_run.failed[i])
                    files.push_back(i);
        } else {
            files.push_back(kAllFiles);
        }
        const std::size_t rows = files.size() * m + 1;
        if (rows > std::size_t(kSheetMaxRows))
            throw Failure(QStringLiteral("a workbook's sheet holds at most 1,048,576 rows; the list has %1")
                              .arg(qulonglong(rows)));
        SheetLayout layout;
        layout.fitColumns = true;
        layout.frozenRows = 1;
        layout.filterLastRow = int(rows);
        layout.filterLastColumn = 3;
        writeWorkbook(layout, [&](XlsxSheetWriter& sheet) {
            sheet.text(1, 1, QStringLiteral("file"));
            sheet.text(1, 2, QStringLiteral("entry"));
            sheet.text(1, 3, QStringLiteral("count"));
            int row = 2;
            for (const std::size_t file : files) {
                const QString name = fileText(m_files, file);
                for (std::size_t j = 0; j < m; ++j, ++row) {
                    sheet.text(row, 1, name);
                    sheet.text(row, 2, m_run.entries[qsizetype(j)]);
                    const std::size_t at = file == kAllFiles ? j : file * m + j;
                    sheet.count(row, 3, at < m_run.counts.size() ? m_run.counts[at] : 0);
                }
            }
        });
    }

    Format m_format;
    Layout m_layout;
    Sink& m_sink;
    const std::vector<FileName>& m_files;
    bool m_showControls;
    RunCounts m_run;
};

} // namespace

std::unique_ptr<RowWriter> makeRowWriter(Format format, Layout layout, bool separate, Sink& sink,
                                         const std::vector<FileName>& files, const QStringList& entries,
                                         bool withFileName, bool toTerminal)
{
    if (format == Format::Xlsx || (layout == Layout::Table && format != Format::Json))
        return std::make_unique<HeldWriter>(format, layout, separate, sink, files, entries, toTerminal);
    switch (format) {
    case Format::Tsv:
        return tsvWriter(sink, files, entries);
    case Format::Json:
        return jsonWriter(sink, files, entries);
    case Format::Csv:
        return csvWriter(sink, files, entries, toTerminal);
    case Format::Text:
    case Format::Xlsx:
        break;
    }
    return std::make_unique<TextWriter>(sink, files, entries, withFileName, toTerminal);
}

} // namespace tallyfold::cli
