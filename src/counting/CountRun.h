#pragma once

#include "counting/MatchOptions.h"
#include "counting/Tuning.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tallyfold {

// One text to count, as the bytes of the 8-bit code page and, for the other encodings, as UTF-8.
// An entry holding a character that the code page cannot represent is not representable there:
// it occurs nowhere in Windows-1252 text (the empty-entry rule aside, which cannot apply since
// such an entry is never empty). Without utf8, the text is bytes read as Windows-1252 when
// representable, and has no UTF-8 form otherwise (a text that is not Unicode: a lone surrogate).
struct Entry
{
    std::string bytes;
    bool representable = true;
    std::optional<std::string> utf8 = std::nullopt;
};

struct RunOptions
{
    bool separate = false;    // one count per (file, entry); otherwise one count per entry for all files
    unsigned threads = 0;     // 0: one per core
    bool dashIsStdin = false; // the path "-" reads standard input (command line only)
    Tuning tuning{};          // block, segment and table sizes; the defaults suit real files
    MatchOptions match{};     // encoding, letter case, whole words; the defaults match exact 1252 bytes
    bool noteUtf8 = false;    // look at each file's first block for UTF-8 text until one has it
};

// What one file gave. In separate mode counts holds one count per entry, in entry order; in
// one-count mode it is empty and the file's share goes into totals(). A file that could not be
// read has ok == false, error set to the operating system's description, and adds nothing.
struct FileResult
{
    bool ok = true;
    std::string error;
    std::vector<std::uint64_t> counts;
    bool looksUtf8 = false; // RunOptions::noteUtf8: its first block looks like UTF-8 text
};

// One-count mode: what a run over some of the files (a shard) gives for a later join with the
// runs over the files before and after it, so that the shards together count as one run over all
// their files in order would. The symbols are the matcher's own (see EntrySet): they are only
// joined by this same engine, with the same entries and options.
struct ShardCounts
{
    std::uint64_t files = 0;           // files read
    std::uint64_t chars = 0;           // characters of the joined text, each file's CR LF included
    std::vector<std::uint64_t> counts; // per entry, as totals() gives them
    std::string head; // the first symbols of the joined text: whole files' heads, until enough
    std::string tail; // the last symbols, as the run carries them into a next file
};

// A counting run over a snapshot of the files and entries, worked off the caller's thread on
// all cores. Results are taken in file order; the run never holds more than a bounded number of
// blocks, whatever the size of the input.
class CountRun
{
public:
    // onReady is called on a worker thread whenever a new file result becomes ready (and once
    // more when totals are ready); it must only wake the consumer.
    CountRun(std::vector<std::string> files, std::vector<Entry> entries, RunOptions options,
             std::function<void()> onReady = {});
    // Cancels what is left and joins the workers, except those blocked in an open or a read that
    // may never return (a FIFO without a writer): they are left to end on their own, and onReady
    // is not called any more once this returns.
    ~CountRun();
    CountRun(const CountRun&) = delete;
    CountRun& operator=(const CountRun&) = delete;

    std::size_t fileCount() const;
    // True once file i's result can be taken without waiting.
    bool ready(std::size_t i) const;
    // File i's result; waits for it. Files are taken in order, each once.
    FileResult take(std::size_t i);
    // One-count mode: true once every file is counted and totals() will not wait.
    bool totalsReady() const;
    // One-count mode: the count of every entry over the combined text (each file's whole text
    // followed by CR LF, failed files left out). Waits until all files are counted. The combined
    // text is one of characters: files read in different encodings meet as characters.
    std::vector<std::uint64_t> totals();
    // One-count mode: the totals and the edges of the joined text, for a later join with other
    // runs (ShardJoin). Waits as totals() does.
    ShardCounts shardCounts();
    // Stops the workers as soon as possible; results not yet ready never become ready.
    void cancel();
    // Bytes counted so far, for a display of progress (a file read again counts again).
    std::uint64_t bytesCounted() const;

private:
    struct State;
    std::shared_ptr<State> m_state; // shared with the workers
};

// Joins the runs over consecutive shards of the files, in shard order: adds the occurrences that
// cross from one shard's last file into the next one's first, and counts the empty entry over
// the whole joined text.
class ShardJoin
{
public:
    ShardJoin(const std::vector<Entry>& entries, const MatchOptions& match);
    ~ShardJoin();
    ShardJoin(const ShardJoin&) = delete;
    ShardJoin& operator=(const ShardJoin&) = delete;

    void add(const ShardCounts& shard);
    // The shards so far as one: their counts are those of one run over all their files; nothing
    // when a count or the characters add up past the largest count (shards no run could give).
    std::optional<ShardCounts> result() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tallyfold
