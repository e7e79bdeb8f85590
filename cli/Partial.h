#pragma once

// --format partial and --merge: the record of a run over one shard of the files, and its
// reading back, so that runs over shards merge into what one run over all their files writes.
// The format is described in docs/partial-format.md.

#include "cli/RowOutput.h"
#include "counting/CountRun.h"
#include "counting/MatchOptions.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfold::cli {

inline constexpr std::string_view kPartialMagic = "tallyfold-partial";
inline constexpr int kPartialVersion = 1;

// What every partial of one count shares, so that a merge refuses partials of different counts.
struct PartialHeader
{
    std::string program; // the version of tallyfold-count that wrote it
    bool separate = false;
    MatchOptions match;
    QStringList entries;
};

// Writes a shard's partial as its run goes: the header at once, then each file's record in file
// order, and in one-count mode the shard's totals and edges at the end.
class PartialWriter : public RowWriter
{
public:
    PartialWriter(Sink& sink, const PartialHeader& header, const std::vector<FileName>& files);
    // A folder scan's failure, before any file.
    void scanFailure(const std::string& path, const std::string& reason);
    // File `file` is the first of the run that looks like UTF-8 text (RunOptions::noteUtf8).
    void looksUtf8(std::size_t file);
    void counts(std::size_t file, const std::vector<std::uint64_t>& counts) override;
    void failed(std::size_t file, const std::string& reason) override;
    // One-count mode: what a merge needs to join this shard with the others; before end().
    void shard(const ShardCounts& shard) { m_shard = shard; }
    void end() override;

private:
    void filesReadUpTo(std::size_t file);
    void line(std::string_view kind, const std::vector<std::string>& fields);

    Sink& m_sink;
    bool m_separate;
    const std::vector<FileName>& m_files;
    std::size_t m_next = 0; // the first file not yet written
    ShardCounts m_shard;
    std::string m_line;
};

// One file of a partial, in shard order.
struct PartialFile
{
    std::string path; // bytes
    bool read = true;
    std::string reason;                // when not read
    bool looksUtf8 = false;            // the shard's first file that looks like UTF-8 text
    std::vector<std::uint64_t> counts; // separate mode, per entry
};

struct Partial
{
    std::string name; // as given to --merge, for messages
    PartialHeader header;
    std::vector<std::pair<std::string, std::string>> scanFailures; // path, reason
    std::vector<PartialFile> files;
    ShardCounts shard; // one-count mode
};

// Reads every partial that source holds (a file, or "-" for standard input; several may follow
// one another). False with error set to a message that names what is wrong, and where.
bool readPartials(const std::string& source, std::vector<Partial>& into, std::string& error);

// The escapes of the partial's fields (those of the tsv format) and their reversal; false for a
// field that is no such escape.
std::string escapeField(std::string_view bytes);
bool unescapeField(std::string_view field, std::string& bytes);

} // namespace tallyfold::cli
