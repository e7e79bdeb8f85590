#pragma once

#include "cli/CommandLine.h"
#include "components/FileSystem.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfold::cli {

// Standard output, or -o's target through OutputFile: a file replaced only once it is complete,
// a FIFO or device written into as a shell's ">" would. Bytes are gathered in a buffer and
// written in large blocks.
class Sink
{
public:
    // path empty: standard output. False with error set (the system's reason) when the target
    // cannot be opened; opening a FIFO waits for its reader.
    bool open(const std::string& path, std::string& error);
    void write(std::string_view bytes);
    // Writes what is left and, for a file, puts it in place. False with error set on failure;
    // a file is then left as it was.
    bool finish(std::string& error);
    // True when the bytes reach a terminal: standard output or -o naming one.
    bool toTerminal() const;

private:
    void flush();

    std::string m_buffer;
    bool m_toFile = false;
    OutputFile m_file;
    std::string m_error;
};

// One file of the run, in the forms the formats name it.
struct FileName
{
    std::string bytes;   // as given or as the folder scan built it
    QString text;        // decoded, as the window shows it
    bool listed = false; // named in a --files-from list: "-" is a file's name, not standard input
};

// Turns batches of counts (file index or kAllFiles, counts in entry order) into the rows of one
// format. Rows in the window's order without --sort are written as they come, except where the
// format needs them all first (text for its widths, a workbook for its size).
class RowWriter
{
public:
    virtual ~RowWriter() = default;
    virtual void counts(std::size_t file, const std::vector<std::uint64_t>& counts) = 0;
    // A file that could not be read: no counts come for it. Only the table shows it (a row with
    // empty cells).
    virtual void failed(std::size_t /*file*/, const std::string& /*reason*/) {}
    // Writes what is held back; may throw (a workbook that cannot be made).
    virtual void end() = 0;
};

// The writer for the command line's format, layout and row selection. toTerminal: the text and
// csv formats show control characters escaped (escapeControls) instead of writing them raw, and
// --null-data keeps the tsv escapes; tsv and json always escape them. The text format is UTF-8
// instead of Windows-1252 when the encoding chosen is another, as the window's file. The table layout and
// xlsx hold the counts (8 bytes each) until end(); --sort holds the rows (24 bytes each, those below
// --min-count left out).
std::unique_ptr<RowWriter> makeRowWriter(const CommandLine& cl, Sink& sink,
                                         const std::vector<FileName>& files, const QStringList& entries,
                                         bool toTerminal);

// A tsv field, reversibly: a backslash is written \\, tab, LF and CR \t, \n, \r; every other C0
// control, DEL, each byte of a C1 control (U+0080..U+009F, two bytes in UTF-8) and each byte that
// is not part of valid UTF-8 is written \xHH (two lowercase hex digits). The rest is copied, so
// the field is UTF-8 without controls.
std::string escapeTsv(std::string_view bytes);
// A JSON string of UTF-8 bytes: controls (C0, DEL, C1) as JSON escapes (\n, \u001b, \u009b),
// each byte that is not part of valid UTF-8 as \ufffd.
std::string quoteJson(std::string_view bytes);
bool isUtf8(std::string_view bytes);
// For a person at a terminal: the escapes of escapeTsv, but a backslash stays as it is.
std::string escapeControls(std::string_view bytes);
// The same for a text: each control character (C0, DEL, C1) as \t, \n, \r or \xHH of its code.
QString escapeControls(const QString& text);

} // namespace tallyfold::cli
