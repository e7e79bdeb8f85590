/*
 * Turns the run's counts into output bytes in the tsv, json, csv, text or xlsx format, all
 * gathered by a Sink that writes to standard output or to an OutputFile. makeRowWriter chooses
 * between two writers. A ListWriter sends one row per count through a RowFormat subclass, either
 * at once or held for sorting. A TableWriter keeps every count in RunCounts and writes a
 * files-by-entries table in end(). The escaping helpers read names and entries as UTF-8 with
 * walkUtf8, so controls and broken bytes become visible and reversible. Callers pass every batch
 * through counts or failed, then call end(), then Sink::finish, which writes the last buffer.
 */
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
// Buffer threshold of 1 MiB, shared by Sink::write and by the text, csv and table loops that cut
// their output into blocks.
constexpr std::size_t kFlushSize = std::size_t(1) << 20;
} // namespace

bool Sink::open(const std::string& path, std::string& error)
{
    // An empty path leaves m_toFile false, so every later call goes to stdout.
    if (path.empty())
        return true;
    try {
        // Open failures arrive as FsError; its message becomes the caller's error and the Sink
        // stays unusable for a file.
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
    // Bytes stay in memory until at least kFlushSize have gathered, so a large write goes out in
    // one block rather than row by row.
    if (m_buffer.size() >= kFlushSize)
        flush();
}

void Sink::flush()
{
    // Once an error is recorded, later buffers are dropped unwritten, so the first reason is kept
    // and finish reports it.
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
    // For -o the answer comes from the opened file, otherwise from whether descriptor 1 is a
    // terminal.
    return m_toFile ? m_file.isTerminal() : ::isatty(STDOUT_FILENO) == 1;
}

bool Sink::finish(std::string& error)
{
    // The last partial buffer has to be written before commit, or the file would be put in place
    // without its tail.
    flush();
    if (m_toFile) {
        // The file is committed only when every write succeeded, so a failed run never replaces an
        // existing file.
        if (m_error.empty()) {
            try {
                m_file.commit();
            } catch (const FsError& e) {
                m_error = e.what();
            }
        }
        // cancel runs after commit on both paths, so the file is released whether or not it was
        // committed.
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
    // Reads bytes as unsigned, so lead values 0x80..0xFF compare correctly against the hex limits.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80)
        return 1;
    std::size_t n = 0;
    // The second byte's allowed range narrows for some leads. E0 needs A0..BF, which rules out
    // overlong 3-byte forms. ED needs 80..9F, which rules out surrogates. F0 needs 90..BF, and F4
    // needs 80..8F to stay at or below U+10FFFF.
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    // C0 and C1 leads fall to the final else and give 0, since they could only start overlong
    // 2-byte forms.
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
    // The length test comes first, so a sequence cut off at the end, such as a lone E2 as the last
    // byte, returns 0 without reading past the view.
    if (s.size() - i < n || at(i + 1) < low || at(i + 1) > high)
        return 0;
    // Bytes after the second only need to be continuation bytes (80..BF); the lead already settled
    // the value range.
    for (std::size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    return n;
}

// What a terminal takes as an instruction: C0 controls, DEL and C1 controls (U+0080..U+009F).
bool isControl(char32_t c)
{
    // Only code points up to 0x9F can be controls, so callers only need the real code for values
    // in that range.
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
            // A broken byte moves on by exactly one byte, so the next byte is tried as a new
            // start. For example, FF 41 gives broken(0) and then plain for 'A'.
            i += 1;
            continue;
        }
        // Only single bytes and C2 pairs get a real code point. Any other lead is at least 0xC3
        // and is never taken for a control, which is all isControl needs. For example, C2 9B gives
        // code 0x9B, a C1 control.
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
            // The doubled backslash keeps the escapes reversible: a literal backslash followed by
            // 'x' cannot be misread as a \xHH escape.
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
    // Walks UTF-16 units, so a surrogate pair passes through as two non-control units. Every
    // control is at most 0x9F, so the cast to one byte below keeps its full code.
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
            // For example, ESC (0x1B) becomes \x1b and U+0085 becomes \x85. Each is a single \xHH
            // of the code, unlike the byte form, which writes \xc2\x85.
            appendHexByte(hex, "\\x", static_cast<unsigned char>(c));
            out += QLatin1String(hex.data(), qsizetype(hex.size()));
        }
    }
    return out;
}

bool isUtf8(std::string_view bytes)
{
    // Stops at the first position where no valid sequence starts; an empty view is UTF-8.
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
            // Only quote and backslash need escaping among the plain characters. Multi-byte UTF-8
            // is copied as it is, which JSON allows.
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
    // 24 characters hold the 20 digits of the largest uint64, so to_chars cannot fail and ec is
    // ignored.
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    (void)ec;
    out.append(digits, end);
}

// A field of a tsv whose rows end in NUL: the bytes as they are, but for the three that would
// change the row's shape or could not be read back.
std::string escapeNullDataField(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Tab and NUL would split a field or a row, and the backslash is doubled so \t and \0 read
        // back unambiguously. Newlines and all other bytes stay raw.
        if (c == '\t')
            out += "\\t";
        else if (c == '\0')
            out += "\\0";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// The tsv's field rule: the escapes, or with --null-data the bytes nearly as they are (but never
// raw onto a terminal).
using FieldRule = std::string (*)(std::string_view);
FieldRule tsvFieldRule(bool nullData, bool toTerminal)
{
    // Raw bytes are never chosen for a terminal, so --null-data output shown on screen still has
    // its controls escaped.
    return nullData && !toTerminal ? escapeNullDataField : escapeTsv;
}

// Writes the rows of the list layout one at a time, in the order they come.
class RowFormat
{
public:
    virtual ~RowFormat() = default;
    // Called once per row, in the order the rows are to appear; end() follows the last row.
    virtual void row(const CountRow& row) = 0;
    // Formats that write each row at once need nothing at the end; TextFormat and WorkbookFormat
    // write everything here.
    virtual void end() {}
};

// One line per row, file part + entry part + count + end; the parts that do not change from row
// to row are built once and the line in a reused string.
class LineFormat : public RowFormat
{
public:
    using FilePart = std::function<std::string(std::size_t file)>;
    LineFormat(Sink& sink, FilePart filePart, std::vector<std::string> entryParts, std::string end)
        : m_sink(sink), m_filePart(std::move(filePart)), m_entryParts(std::move(entryParts)),
          m_end(std::move(end))
    {
    }
    void row(const CountRow& row) override
    {
        // m_haveFile is needed because file index 0 is valid, so m_file's initial value cannot
        // mean "no file yet". A run of rows for one file builds its part once.
        if (!m_haveFile || row.file != m_file) {
            m_filePartText = m_filePart(row.file);
            m_file = row.file;
            m_haveFile = true;
        }
        m_line.assign(m_filePartText);
        // row.entry indexes the entry parts, which hold one element per entry in entry order, as
        // built by the factories below.
        m_line += m_entryParts[row.entry];
        appendNumber(m_line, row.count);
        m_line += m_end;
        // m_line keeps its capacity across rows, so a steady stream of rows does not reallocate.
        m_sink.write(m_line);
    }

private:
    Sink& m_sink;
    FilePart m_filePart;
    std::vector<std::string> m_entryParts;
    std::string m_end;
    std::string m_line;
    // Index of the file whose part is cached in m_filePartText.
    std::size_t m_file = 0;
    bool m_haveFile = false;
    std::string m_filePartText;
};

std::unique_ptr<RowFormat> tsvFormat(Sink& sink, const std::vector<FileName>& files,
                                     const QStringList& entries, FieldRule field, char end)
{
    // The header is written at construction, so it appears even when no row follows. With
    // --null-data it ends in NUL like every row.
    sink.write(std::string("file\tentry\tcount") + end);
    std::vector<std::string> entryParts;
    for (const QString& e : entries)
        entryParts.push_back(field(e.toUtf8().toStdString()) + '\t');
    return std::make_unique<LineFormat>(
        sink,
        [&files, field](std::size_t file) {
            // Captures files by reference, so the vector has to outlive the writer. For example,
            // file "a.txt", entry "x" and count 3 give "a.txt\tx\t3\n", and kAllFiles gives
            // "\tx\t3\n".
            return (file == kAllFiles ? std::string() : field(files[file].bytes)) + '\t';
        },
        std::move(entryParts), std::string(1, end));
}

std::unique_ptr<RowFormat> jsonFormat(Sink& sink, const std::vector<FileName>& files,
                                      const QStringList& entries)
{
    std::vector<std::string> entryParts;
    for (const QString& e : entries)
        entryParts.push_back(",\"entry\":" + quoteJson(e.toUtf8().toStdString()) + ",\"count\":");
    // A file name that is not UTF-8 shows U+FFFD for each stray byte in "file", and its exact
    // bytes in "file_bytes", written with the tsv escapes.
    return std::make_unique<LineFormat>(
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

// The window's text file in its code page, or in UTF-8 when the encoding chosen is another.
std::string encoded(const QString& text, bool utf8)
{
    // encode1252Lossy is the only path when the encoding is Windows-1252; any other encoding
    // writes UTF-8.
    return utf8 ? text.toUtf8().toStdString() : encode1252Lossy(text);
}

// The rows as the results list would hold them, every one ticked; written with the window's
// column rules once all are in.
class TextFormat : public RowFormat
{
public:
    TextFormat(Sink& sink, const std::vector<FileName>& files, const QStringList& entries, bool withFileName,
               bool showControls, bool utf8)
        : m_sink(sink), m_files(files), m_entries(entries), m_withFileName(withFileName),
          m_showControls(showControls), m_utf8(utf8)
    {
        // Two columns, matching the results list: the row text and its count.
        m_rows.headers = {QStringLiteral("Results"), QStringLiteral("Count")};
        m_rows.columns.resize(2);
    }
    void row(const CountRow& row) override
    {
        // kAllFiles rows never carry a file name, even with withFileName set.
        const bool withFileName = m_withFileName && row.file != kAllFiles;
        const QString fileText = withFileName ? m_files[row.file].text : QString();
        const QString text = resultRowText(fileText, m_entries[qsizetype(row.entry)], withFileName);
        // Escaped before the widths are taken, so the columns stay aligned on the screen.
        m_rows.columns[0].push_back(m_showControls ? escapeControls(text) : text);
        m_rows.columns[1].push_back(QString::number(row.count));
        // Every row is ticked, so the shared column helpers treat all rows alike.
        m_rows.ticks.push_back(1);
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
            // The threshold counts UTF-16 units, not output bytes, so a block's byte size varies
            // with the encoding.
            if (text.size() >= qsizetype(kFlushSize)) {
                m_sink.write(encoded(text, m_utf8));
                text.clear();
            }
        }
        // Writes the remainder, and the header alone when there were no rows.
        m_sink.write(encoded(text, m_utf8));
    }

private:
    Sink& m_sink;
    const std::vector<FileName>& m_files;
    const QStringList& m_entries;
    bool m_withFileName;
    bool m_showControls;
    bool m_utf8;
    RowTable m_rows;
};

// The file's name as a person reads it, in UTF-8 formats: U+FFFD for each byte that is not UTF-8.
QString fileText(const std::vector<FileName>& files, std::size_t file)
{
    return file == kAllFiles ? QString() : pathForDisplay(files[file].text);
}

std::unique_ptr<RowFormat> csvFormat(Sink& sink, const std::vector<FileName>& files,
                                     const QStringList& entries, bool showControls)
{
    const auto shown = [showControls](const QString& text) {
        return showControls ? escapeControls(text) : text;
    };
    sink.write("file,entry,count\r\n");
    std::vector<std::string> entryParts;
    for (const QString& e : entries)
        entryParts.push_back(csvTextField(shown(e)) + ',');
    return std::make_unique<LineFormat>(
        sink, [&files, shown](std::size_t file) { return csvTextField(shown(fileText(files, file))) + ','; },
        std::move(entryParts), "\r\n");
}

void writeWorkbook(Sink& sink, const SheetLayout& layout, const std::function<void(XlsxSheetWriter&)>& fill)
{
    buildXlsxWorkbook(layout, fill, [&sink](std::string_view bytes) { sink.write(bytes); });
}

// The tsv's rows as a workbook, whose size must be known before its first row: held until the end.
class WorkbookFormat : public RowFormat
{
public:
    WorkbookFormat(Sink& sink, const std::vector<FileName>& files, const QStringList& entries)
        : m_sink(sink), m_files(files), m_entries(entries)
    {
    }
    void row(const CountRow& row) override { m_rows.push_back(row); }
    void end() override
    {
        // One extra row for the header. For example, 1,048,576 counted rows plus the header exceed
        // the limit and throw before any byte reaches the sink.
        const std::size_t rows = m_rows.size() + 1;
        if (rows > std::size_t(kSheetMaxRows))
            throw Failure(QStringLiteral("a workbook's sheet holds at most 1,048,576 rows; the list has %1")
                              .arg(qulonglong(rows)));
        SheetLayout layout;
        layout.fitColumns = true;
        layout.frozenRows = 1;
        layout.filterLastRow = int(rows);
        // The filter spans the three columns file, entry and count, from the header down to the
        // last row.
        layout.filterLastColumn = 3;
        writeWorkbook(m_sink, layout, [&](XlsxSheetWriter& sheet) {
            sheet.text(1, 1, QStringLiteral("file"));
            sheet.text(1, 2, QStringLiteral("entry"));
            sheet.text(1, 3, QStringLiteral("count"));
            // Sheet rows and columns are 1-based, and row 1 is the header, so data starts at row
            // 2.
            int at = 2;
            for (const CountRow& row : m_rows) {
                sheet.text(at, 1, fileText(m_files, row.file));
                sheet.text(at, 2, m_entries[qsizetype(row.entry)]);
                // Counts are written as numbers, not text, so the sheet can sum and sort them.
                sheet.count(at, 3, row.count);
                ++at;
            }
        });
    }

private:
    Sink& m_sink;
    const std::vector<FileName>& m_files;
    const QStringList& m_entries;
    std::vector<CountRow> m_rows;
};

// The ranks --sort entry and --sort file compare, for the key sorted by.
RowRanks ranksFor(SortKey sort, const std::vector<FileName>& files, const QStringList& entries)
{
    RowRanks ranks;
    std::vector<std::string> texts;
    // Only the entry and file keys get ranks; any other key returns empty ranks.
    if (sort == SortKey::Entry) {
        for (const QString& e : entries)
            texts.push_back(e.toUtf8().toStdString());
        // Ranks come from the UTF-8 bytes, so the order is byte order, not the displayed order.
        ranks.entries = byteOrderRanks(texts);
    } else if (sort == SortKey::File) {
        for (const FileName& f : files)
            texts.push_back(f.bytes);
        ranks.files = byteOrderRanks(texts);
    }
    return ranks;
}

// The list layout: every count a row, through the selection, to the format. Rows go on as they
// come unless they must be sorted; then they are held (those below --min-count left out at once,
// and with --top cut back whenever they grow past twice its size).
class ListWriter : public RowWriter
{
public:
    ListWriter(std::unique_ptr<RowFormat> format, const RowSelection& selection, RowRanks ranks)
        : m_format(std::move(format)), m_selection(selection), m_ranks(std::move(ranks))
    {
    }
    void counts(std::size_t file, const std::vector<std::uint64_t>& counts) override
    {
        // When the selection passes every row, rows go straight to the format with no copying or
        // selection.
        if (m_selection.passesAll()) {
            for (std::size_t j = 0; j < counts.size(); ++j)
                m_format->row({file, j, counts[j]});
            return;
        }
        const bool held = m_selection.sort != SortKey::Input;
        std::vector<CountRow>& rows = held ? m_held : m_batch;
        for (std::size_t j = 0; j < counts.size(); ++j)
            if (m_selection.keeps(counts[j]))
                rows.push_back({file, j, counts[j]});
        if (held) {
            // With --top, the held rows are cut only when they reach twice max(top, 65536). For
            // example, top 10 prunes at 131,072 held rows, which bounds memory without selecting
            // after every batch.
            if (m_selection.top && m_held.size() / 2 >= std::max<std::uint64_t>(*m_selection.top, 1 << 16))
                selectRows(m_held, m_selection, m_ranks);
            return;
        }
        // In the window's order the first rows are final: top counts down as they go.
        RowSelection rest = m_selection;
        if (rest.top)
            rest.top = *rest.top - m_written;
        selectRows(m_batch, rest, m_ranks);
        write(m_batch);
        m_batch.clear();
    }
    void end() override
    {
        // Without sorting m_held is empty, so only the format's end() does work here.
        selectRows(m_held, m_selection, m_ranks);
        write(m_held);
        m_format->end();
    }

private:
    void write(const std::vector<CountRow>& rows)
    {
        for (const CountRow& row : rows)
            m_format->row(row);
        // Kept for the --top countdown of later batches.
        m_written += rows.size();
    }

    std::unique_ptr<RowFormat> m_format;
    RowSelection m_selection;
    RowRanks m_ranks;
    std::vector<CountRow> m_held;
    std::vector<CountRow> m_batch;
    std::uint64_t m_written = 0;
};

// Holds the run's counts and writes the files-by-entries table at the end, in any format but json.
class TableWriter : public RowWriter
{
public:
    TableWriter(Format format, bool separate, Sink& sink, const std::vector<FileName>& files,
                const QStringList& entries, bool showControls, const RowSelection& selection,
                FieldRule tsvField, char tsvEnd, bool utf8)
        : m_format(format), m_sink(sink), m_files(files), m_showControls(showControls),
          m_selection(selection), m_tsvField(tsvField), m_tsvEnd(tsvEnd), m_utf8(utf8)
    {
        QStringList names;
        for (std::size_t i = 0; i < files.size(); ++i)
            names << files[i].text;
        // The table is keyed by the decoded names; the raw bytes stay in m_files for the tsv.
        m_run = RunCounts::start(separate, names, entries);
    }
    void counts(std::size_t file, const std::vector<std::uint64_t>& counts) override
    {
        m_run.recordCounts(file, counts);
    }
    void failed(std::size_t file, const std::string& reason) override
    {
        // Converts the reason with the local 8-bit codec; no counts follow for this file.
        m_run.recordFailure(file, QString::fromLocal8Bit(reason.c_str()));
    }
    void end() override
    {
        // Ranks have to be taken before m_run is moved into the table, since they read
        // m_run.entries.
        const RowRanks ranks = ranksFor(m_selection.sort, m_files, m_run.entries);
        const CountTable table(std::move(m_run));
        const TableSelection shown = selectTable(table, m_selection, ranks);
        switch (m_format) {
        case Format::Tsv:
            tableTsv(table, shown);
            break;
        case Format::Csv:
            tableCsv(table, shown);
            break;
        case Format::Xlsx:
            tableWorkbook(table, shown);
            break;
        // Text and any other format not named above end up here; makeRowWriter never builds this
        // writer for json.
        default:
            tableText(table, shown);
        }
    }

private:
    QString shown(const QString& text) const { return m_showControls ? escapeControls(text) : text; }

    // The shown columns of a record (its label first), the blank cells emptied.
    static GridRecord pick(const CountTable& table, const TableSelection& shown, GridRecord record, int row)
    {
        // The label in record[0] always stays; column c of the table is record[c + 1]. row -1
        // marks the header, which is never blanked.
        GridRecord picked{record[0]};
        for (const int c : shown.columns)
            picked.push_back(row >= 0 && shown.blank(table, row, c) ? GridCell::empty()
                                                                    : record[std::size_t(c) + 1]);
        return picked;
    }

    void tableText(const CountTable& table, const TableSelection& selected)
    {
        // The window's text file: aligned columns, 1252 (or UTF-8), CR LF, a tab after every field.
        RowTable rows;
        for (const GridCell& cell : pick(table, selected, table.headerRecord(), -1))
            rows.headers << shown(cell.text);
        // One column per header cell, so every body record picked has the same width.
        rows.columns.resize(std::size_t(rows.headers.size()));
        for (const int r : selected.rows) {
            const GridRecord record = pick(table, selected, table.bodyRecord(r), r);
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
                m_sink.write(encoded(text, m_utf8));
                text.clear();
            }
        }
        m_sink.write(encoded(text, m_utf8));
    }

    void tableTsv(const CountTable& table, const TableSelection& selected)
    {
        // As the tsv list: a file by its exact bytes, escaped.
        std::string line;
        for (const GridCell& cell : pick(table, selected, table.headerRecord(), -1)) {
            // Fields after the first are separated by a tab. Each goes through the same rule as
            // the tsv list, so --null-data applies here too.
            line += line.empty() ? "" : "\t";
            line += m_tsvField(cell.text.toUtf8().toStdString());
        }
        m_sink.write(line + m_tsvEnd);
        for (const int r : selected.rows) {
            // Non-total rows index m_files directly, so body row r is file r, named by its raw
            // bytes rather than the decoded text.
            line = table.isTotalRow(r) ? m_tsvField(CountTable::totalLabel().toStdString())
                                       : m_tsvField(m_files[std::size_t(r)].bytes);
            for (const int c : selected.columns) {
                line += '\t';
                // A cell is left empty when the table has no value, such as a file that failed, or
                // when the selection blanks it.
                if (const std::optional<std::uint64_t> v = table.value(r, c);
                    v && !selected.blank(table, r, c))
                    appendNumber(line, *v);
            }
            m_sink.write(line + m_tsvEnd);
        }
    }

    void tableCsv(const CountTable& table, const TableSelection& selected)
    {
        std::string out;
        GridRecord record = pick(table, selected, table.headerRecord(), -1);
        // Writes the header on the first pass and each selected row on later passes, stopping once
        // all have been written. For example, with 2 rows: k=0 writes the header, k=1 writes row
        // 0, k=2 writes row 1 and breaks.
        for (std::size_t k = 0;; ++k) {
            for (GridCell& cell : record)
                cell.text = shown(cell.text);
            appendCsvRecord(out, record);
            if (out.size() >= kFlushSize) {
                m_sink.write(out);
                out.clear();
            }
            if (k == selected.rows.size())
                break;
            record = pick(table, selected, table.bodyRecord(selected.rows[k]), selected.rows[k]);
        }
        m_sink.write(out);
    }

    void tableWorkbook(const CountTable& table, const TableSelection& selected)
    {
        const GridRecord header = pick(table, selected, table.headerRecord(), -1);
        SheetLayout layout;
        layout.fitColumns = true;
        layout.frozenRows = 1;
        layout.frozenColumns = 1;
        if (table.fileCount() > 0) {
            // The filter spans the header and the file rows only, and is set only when at least
            // one file exists.
            layout.filterLastRow = table.fileCount() + 1;
            layout.filterLastColumn = int(header.size());
        }
        // Both limits are checked before anything is written, so a table that is too large throws
        // with the sink untouched.
        if (table.rowCount() + 1 > kSheetMaxRows || int(header.size()) > kSheetMaxColumns)
            throw Failure(
                QStringLiteral("a workbook's sheet holds at most 1,048,576 rows and 16,384 columns; "
                               "the table has %1 rows and %2 columns")
                    .arg(table.rowCount() + 1)
                    .arg(header.size()));
        writeWorkbook(m_sink, layout, [&](XlsxSheetWriter& sheet) {
            for (std::size_t c = 0; c < header.size(); ++c)
                sheet.text(1, int(c + 1), header[c].text);
            for (std::size_t k = 0; k < selected.rows.size(); ++k) {
                const int r = selected.rows[k];
                const GridRecord record = pick(table, selected, table.bodyRecord(r), r);
                for (std::size_t c = 0; c < record.size(); ++c) {
                    // Cells with a number become numeric cells; labels and blanked cells are
                    // written as text.
                    if (record[c].number)
                        sheet.count(int(k) + 2, int(c + 1), *record[c].number);
                    else
                        sheet.text(int(k) + 2, int(c + 1), record[c].text);
                }
            }
        });
    }

    Format m_format;
    Sink& m_sink;
    const std::vector<FileName>& m_files;
    bool m_showControls;
    RowSelection m_selection;
    FieldRule m_tsvField;
    char m_tsvEnd;
    bool m_utf8;
    RunCounts m_run;
};

} // namespace

std::unique_ptr<RowWriter> makeRowWriter(const CommandLine& cl, Sink& sink,
                                         const std::vector<FileName>& files, const QStringList& entries,
                                         bool toTerminal)
{
    // toTerminal is passed on, so --null-data output shown on a terminal keeps its escapes.
    const FieldRule tsvField = tsvFieldRule(cl.nullData, toTerminal);
    const bool utf8Text = cl.match.encoding != TextEncoding::Windows1252;
    // With --null-data both the list and table tsv end each row in NUL instead of LF.
    const char tsvEnd = cl.nullData ? '\0' : '\n';
    // A table in json is not built; json always uses the list layout.
    if (cl.layout == Layout::Table && cl.format != Format::Json)
        return std::make_unique<TableWriter>(cl.format, cl.separate, sink, files, entries, toTerminal,
                                             cl.selection, tsvField, tsvEnd, utf8Text);
    std::unique_ptr<RowFormat> format;
    switch (cl.format) {
    case Format::Tsv:
        format = tsvFormat(sink, files, entries, tsvField, tsvEnd);
        break;
    case Format::Json:
        format = jsonFormat(sink, files, entries);
        break;
    case Format::Csv:
        format = csvFormat(sink, files, entries, toTerminal);
        break;
    case Format::Xlsx:
        format = std::make_unique<WorkbookFormat>(sink, files, entries);
        break;
    case Format::Partial: // written by PartialWriter, never through the rows
    case Format::Text:
        // Rows are escaped for display only when writing to a terminal.
        format = std::make_unique<TextFormat>(sink, files, entries, cl.withFileName, toTerminal, utf8Text);
        break;
    }
    // Ranks are built once here for the list writer's sort; TableWriter builds its own in end().
    return std::make_unique<ListWriter>(std::move(format), cl.selection,
                                        ranksFor(cl.selection.sort, files, entries));
}

} // namespace tallyfold::cli
