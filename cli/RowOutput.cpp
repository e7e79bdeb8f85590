#include "cli/RowOutput.h"

#include "common/Codec1252.h"
#include "components/ListModel.h"
#include "counting/RunRows.h"
#include "counting/RunTexts.h"
#include "output/ColumnText.h"

#include <QByteArray>
#include <QFile>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace tallyfold::cli {

namespace {
constexpr std::size_t kFlushSize = std::size_t(1) << 20;
} // namespace

bool Sink::open(const std::string& path, std::string& error)
{
    if (path.empty())
        return true;
    m_file = std::make_unique<QSaveFile>(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!m_file->open(QIODevice::WriteOnly)) {
        error = m_file->errorString().toStdString();
        m_file.reset();
        return false;
    }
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
    if (m_file) {
        if (m_file->write(m_buffer.data(), qint64(m_buffer.size())) != qint64(m_buffer.size()))
            m_error = m_file->errorString().toStdString();
    } else if (std::fwrite(m_buffer.data(), 1, m_buffer.size(), stdout) != m_buffer.size()) {
        m_error = std::strerror(errno);
    }
    m_buffer.clear();
}

bool Sink::finish(std::string& error)
{
    flush();
    if (m_file) {
        if (!m_error.empty())
            m_file->cancelWriting();
        if (!m_file->commit() && m_error.empty())
            m_error = m_file->errorString().toStdString();
    } else if (m_error.empty() && std::fflush(stdout) != 0) {
        m_error = std::strerror(errno);
    }
    error = m_error;
    return m_error.empty();
}

std::string escapeTsv(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string quoteJson(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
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
            if (u < 0x20) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04x", u);
                out += hex;
            } else {
                out += c;
            }
        }
    }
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
    // File names that are not valid UTF-8 reach JSON through their decoded text.
    return std::make_unique<LineWriter>(
        sink,
        [&files](std::size_t file) {
            return "{\"file\":" + (file == kAllFiles ? std::string("null")
                                                     : quoteJson(files[file].text.toUtf8().toStdString()));
        },
        std::move(entryParts), "}\n");
}

// The rows as the results list would hold them, every one ticked; written with the window's
// column rules once all are in.
class TextWriter : public RowWriter
{
public:
    TextWriter(Sink& sink, const std::vector<FileName>& files, const QStringList& entries, bool withFileName)
        : m_sink(sink), m_files(files), m_entries(entries), m_withFileName(withFileName)
    {
        m_rows.headers = {QStringLiteral("Results"), QStringLiteral("Count")};
        m_rows.columns.resize(2);
    }
    void counts(std::size_t file, const std::vector<std::uint64_t>& counts) override
    {
        const bool withFileName = m_withFileName && file != kAllFiles;
        const QString fileText = withFileName ? m_files[file].text : QString();
        for (std::size_t j = 0; j < counts.size(); ++j) {
            m_rows.columns[0].push_back(resultRowText(fileText, m_entries[qsizetype(j)], withFileName));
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
    RowTable m_rows;
};

} // namespace

std::unique_ptr<RowWriter> makeRowWriter(Format format, Sink& sink, const std::vector<FileName>& files,
                                         const QStringList& entries, bool withFileName)
{
    switch (format) {
    case Format::Tsv:
        return tsvWriter(sink, files, entries);
    case Format::Json:
        return jsonWriter(sink, files, entries);
    case Format::Text:
        break;
    }
    return std::make_unique<TextWriter>(sink, files, entries, withFileName);
}

} // namespace tallyfold::cli
