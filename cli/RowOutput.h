#pragma once

#include "cli/CommandLine.h"

#include <QSaveFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfold::cli {

// Standard output, or a file that replaces an existing one only once it is complete. Bytes are
// gathered in a buffer and written in large blocks.
class Sink
{
public:
    // path empty: standard output. False with error set when the file cannot be created.
    bool open(const std::string& path, std::string& error);
    void write(std::string_view bytes);
    // Writes what is left and, for a file, puts it in place. False with error set on failure;
    // a file is then left as it was.
    bool finish(std::string& error);

private:
    void flush();

    std::string m_buffer;
    std::unique_ptr<QSaveFile> m_file;
    std::string m_error;
};

// One file of the run, in the forms the formats name it.
struct FileName
{
    std::string bytes; // as given or as the folder scan built it
    QString text;      // decoded, as the window shows it
};

// Turns batches of counts (file index or kAllFiles, counts in entry order) into the rows of one
// format. tsv and json rows are written as they come; text needs every row for its widths.
class RowWriter
{
public:
    virtual ~RowWriter() = default;
    virtual void counts(std::size_t file, const std::vector<std::uint64_t>& counts) = 0;
    virtual void end() = 0;
};

std::unique_ptr<RowWriter> makeRowWriter(Format format, Sink& sink, const std::vector<FileName>& files,
                                         const QStringList& entries, bool withFileName);

// Field escapes, exposed for their tests.
std::string escapeTsv(std::string_view bytes);
std::string quoteJson(std::string_view utf8);

} // namespace tallyfold::cli
