// tallyfold-count: the window's counts from the command line, written as text, tsv or json.
#include "cli/CommandLine.h"
#include "cli/Completion.h"
#include "cli/Partial.h"
#include "cli/RowOutput.h"
#include "common/BuildConfig.h"
#include "common/Paths.h"

#include "common/Codec1252.h"
#include "components/FileSystem.h"
#include "counting/CountRun.h"
#include "counting/RunRows.h"
#include "counting/RunTexts.h"
#include "counting/Unicode.h"
#include "lists/FolderScan.h"
#include "lists/LineList.h"
#include "lists/ListFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using namespace tallyfold;
using namespace tallyfold::cli;

namespace {

constexpr int kAllCounted = 0;
constexpr int kSomeUnread = 1;
constexpr int kTrouble = 2;

// Messages name files and options as given: their control characters are shown escaped, so
// that a file name cannot drive the terminal.
void say(const std::string& message)
{
    std::fprintf(stderr, "tallyfold-count: %s\n", escapeControls(message).c_str());
}

// A line on standard error, while a run that has lasted over a second goes on, for a person at
// the terminal: files done, bytes counted, the rate and (when every file has a size) the time
// left. It is erased before anything else reaches the terminal and when the run ends.
class Progress
{
public:
    using Clock = std::chrono::steady_clock;

    Progress(const CountRun& run, const std::vector<FileName>& files) : m_run(run), m_files(files) {}
    ~Progress() { erase(); }

    void filesDone(std::size_t n)
    {
        m_done = n;
        update();
    }
    // Redraws the line when it is due: after the first second, five times a second at most.
    void update()
    {
        const Clock::time_point now = Clock::now();
        if (now - m_start < std::chrono::seconds(1) || now - m_drawn < std::chrono::milliseconds(200))
            return;
        m_drawn = now;
        if (m_total == 0)
            m_total = totalBytes();
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        const double bytes = double(m_run.bytesCounted());
        const double rate = bytes / seconds;
        std::string line = "tallyfold-count: " + std::to_string(m_done) + "/" +
                           std::to_string(m_files.size()) + " files, " + amount(bytes) +
                           (m_total > 0 ? " of " + amount(double(m_total)) : "") + ", " + amount(rate) + "/s";
        if (m_total > 0 && rate > 0)
            line += ", " + timeLeft(std::max(0.0, double(m_total) - bytes) / rate);
        const std::size_t shown = line.size();
        line.resize(std::max(shown, m_shown), ' '); // covers a longer line before it
        std::fprintf(stderr, "\r%s\r", line.c_str());
        std::fflush(stderr);
        m_shown = shown;
    }
    // Before anything else is written to the terminal.
    void erase()
    {
        if (m_shown == 0)
            return;
        std::fprintf(stderr, "\r%s\r", std::string(m_shown, ' ').c_str());
        std::fflush(stderr);
        m_shown = 0;
    }

private:
    // 0 when some file has no size (standard input, a FIFO).
    std::uint64_t totalBytes() const
    {
        std::uint64_t total = 0;
        for (const FileName& f : m_files) {
            struct stat st
            {
            };
            if (f.bytes == "-" || ::stat(f.bytes.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                return 0;
            total += std::uint64_t(st.st_size);
        }
        return total;
    }
    static std::string amount(double bytes)
    {
        char text[32];
        if (bytes >= 1e9)
            std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
        else
            std::snprintf(text, sizeof text, "%.0f MB", bytes / 1e6);
        return text;
    }
    static std::string timeLeft(double seconds)
    {
        const long long s = std::llround(seconds);
        if (s < 100)
            return std::to_string(s) + " s left";
        return std::to_string((s + 30) / 60) + " min left";
    }

    const CountRun& m_run;
    const std::vector<FileName>& m_files;
    const Clock::time_point m_start = Clock::now();
    Clock::time_point m_drawn{};
    std::size_t m_done = 0;
    std::uint64_t m_total = 0;
    std::size_t m_shown = 0; // characters of the line on the screen
};

int usageError(const std::string& message)
{
    say(message);
    std::fputs("Try 'tallyfold-count --help' for more information.\n", stderr);
    return kTrouble;
}

// A -f list cut as grep -f reads lines (LineList), decoded with the encoding chosen. A UTF-16
// list (Automatic, by its mark) goes through as UTF-8 first, so that lines end where its
// characters CR and LF are.
LineList readEntriesList(InputFile& file, const CommandLine& cl)
{
    LineListSplitter lines(cl.keepEmpty);
    LineList list;
    std::vector<char> buffer(std::size_t(1) << 16);
    std::optional<Utf16ToUtf8> utf16;
    std::string utf8;
    bool first = true;
    for (;;) {
        const std::size_t got = file.read(buffer.data(), buffer.size());
        std::string_view bytes(buffer.data(), got);
        if (first && cl.match.encoding == TextEncoding::Automatic) {
            const text::ByteOrderMark mark = text::byteOrderMark(bytes);
            if (mark == text::ByteOrderMark::Utf16LE || mark == text::ByteOrderMark::Utf16BE) {
                utf16.emplace(mark == text::ByteOrderMark::Utf16LE);
                bytes.remove_prefix(2);
            }
        }
        first = false;
        if (utf16) {
            utf8.clear();
            utf16->append(bytes, utf8);
            if (got == 0)
                utf16->finish(utf8);
            bytes = utf8;
        }
        lines.feed(bytes, list.entries);
        if (got == 0)
            break;
    }
    lines.finish(list.entries);
    list.skippedEmpty = lines.skippedEmpty();
    return list;
}

// The entries in command-line order; a -f list is cut as grep -f reads lines and decoded with
// the encoding, as the window decodes its list files.
bool gatherEntries(const CommandLine& cl, QStringList& entries)
{
    std::size_t skipped = 0;
    for (const EntrySource& source : cl.entrySources) {
        if (!source.fromFile) {
            entries << QString::fromUtf8(source.value);
            continue;
        }
        try {
            InputFile file = source.value == "-" ? InputFile::standardInput() : InputFile(source.value);
            const LineList list = readEntriesList(file, cl);
            entries << decodeListEntries(list.entries, cl.match.encoding);
            skipped += list.skippedEmpty;
        } catch (const std::exception& e) {
            say(source.value + ": " + e.what());
            return false;
        }
    }
    if (skipped > 0)
        say(std::to_string(skipped) + (skipped == 1 ? " empty line" : " empty lines") +
            " of the entries files skipped (--keep-empty counts each as the empty entry)");
    return true;
}

constexpr std::size_t kLongestListedName = std::size_t(1) << 20;

// The names of a --files-from list: bytes up to each LF (or NUL), as find writes them; an empty
// name is no file, and the last needs no end.
void readFileList(const std::string& path, bool nul, std::vector<FileName>& files)
{
    InputFile file = path == "-" ? InputFile::standardInput() : InputFile(path);
    const char end = nul ? '\0' : '\n';
    std::string name;
    const auto take = [&] {
        if (!name.empty())
            files.push_back({name, decodePath(QByteArray::fromStdString(name)), true});
        name.clear();
    };
    std::vector<char> buffer(std::size_t(1) << 16);
    while (const std::size_t got = file.read(buffer.data(), buffer.size())) {
        for (std::size_t i = 0; i < got; ++i) {
            if (buffer[i] == end)
                take();
            else
                name += buffer[i];
            // An endless input that is no list (/dev/zero without -0) would fill the memory.
            if (name.size() > kLongestListedName)
                throw std::runtime_error("a name longer than 1 MiB: not a list of file names");
        }
    }
    take();
}

using ScanFailures = std::vector<std::pair<std::string, std::string>>; // path, reason

// The FILE arguments, then the --files-from lists' names, then each folder's files in scan
// order. scanFailures gets each failure a folder's scan met on the way or a folder it left out
// (each named with its reason on standard error; the files it found are kept).
bool gatherFiles(const CommandLine& cl, std::vector<FileName>& files, ScanFailures& scanFailures)
{
    for (const std::string& file : cl.files)
        files.push_back({file, decodePath(QByteArray::fromStdString(file))});
    for (const std::string& list : cl.filesFrom) {
        try {
            readFileList(list, cl.nullLists, files);
        } catch (const std::exception& e) {
            say((list == "-" ? std::string("standard input") : list) + ": " + e.what());
            return false;
        }
    }
    const QString extension = QString::fromLocal8Bit(cl.extension.c_str());
    for (const std::string& folder : cl.folders) {
        // A folder that is missing or is a file is a mistake in the command; one that cannot be
        // read is what the scan itself reports.
        struct stat st
        {
        };
        const bool exists = ::stat(folder.c_str(), &st) == 0;
        if ((!exists && (errno == ENOENT || errno == ENOTDIR)) || (exists && !S_ISDIR(st.st_mode))) {
            say(folder + ": " + std::strerror(exists ? ENOTDIR : errno));
            return false;
        }
        const ScanResult scan = runFolderScan(decodePath(QByteArray::fromStdString(folder)), extension);
        for (const ScanFailure& failure : scan.failures) {
            scanFailures.emplace_back(encodePath(failure.path).toStdString(),
                                      failure.description.toStdString());
            say(scanFailures.back().first + ": " + scanFailures.back().second);
        }
        for (const QString& found : scan.paths)
            files.push_back({encodePath(found).toStdString(), found});
    }
    return true;
}

// The one note of a run with an entry outside ASCII in Windows-1252, for its first file that
// looks like UTF-8 text.
void sayLooksUtf8(const std::string& file)
{
    say(file + ": looks like UTF-8 text; entries with characters outside ASCII are "
               "matched as Windows-1252 bytes: try --encoding utf-8 or --encoding auto");
}

// The writer of cl's format. A partial gets the folder scans' failures at once, and is handed
// out too: the run's notes and, in one-count mode, the shard's edges go to it alone.
std::unique_ptr<RowWriter> makeWriter(const CommandLine& cl, Sink& sink, const std::vector<FileName>& files,
                                      const QStringList& entryTexts, const ScanFailures& scanFailures,
                                      PartialWriter*& partial)
{
    if (cl.format != Format::Partial)
        return makeRowWriter(cl, sink, files, entryTexts, sink.toTerminal());
    auto writer = std::make_unique<PartialWriter>(
        sink, PartialHeader{TALLYFOLD_VERSION, cl.separate, cl.match, entryTexts}, files);
    for (const auto& [path, reason] : scanFailures)
        writer->scanFailure(path, reason);
    partial = writer.get();
    return writer;
}

int run(const CommandLine& cl)
{
    QStringList entryTexts;
    if (!gatherEntries(cl, entryTexts))
        return kTrouble;
    std::vector<FileName> files;
    ScanFailures scanFailures;
    if (!gatherFiles(cl, files, scanFailures))
        return kTrouble;
    bool someUnread = !scanFailures.empty();
    if (entryTexts.isEmpty())
        return usageError("no entries to count (give -e TEXT or -f FILE)");
    // A shard may hold no files: its partial still joins the others.
    if (files.empty() && cl.format != Format::Partial) {
        // Folders that could not be read have been named: that, not the command, is the trouble.
        if (someUnread)
            return kSomeUnread;
        return usageError("no files to search (give FILE, --files-from FILE or --folder DIR)");
    }

    Sink sink;
    std::string error;
    if (!sink.open(cl.outputPath, error)) {
        say(cl.outputPath + ": " + error);
        return kTrouble;
    }

    std::vector<Entry> entries = entriesFromTexts(entryTexts, cl.match);
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const FileName& f : files)
        paths.push_back(f.listed && f.bytes == "-" ? "./-" : f.bytes);

    const bool toTerminal = sink.toTerminal();
    PartialWriter* partial = nullptr;
    const std::unique_ptr<RowWriter> writer = makeWriter(cl, sink, files, entryTexts, scanFailures, partial);
    {
        // With a progress line, the results are waited for a fifth of a second at a time, woken
        // by the run as each comes.
        const bool showProgress = !cl.quiet && ::isatty(STDERR_FILENO) == 1;
        std::mutex wakeMutex;
        std::condition_variable woken;
        std::uint64_t wakes = 0;
        std::function<void()> onReady;
        if (showProgress)
            onReady = [&] {
                {
                    std::lock_guard lock(wakeMutex);
                    ++wakes;
                }
                woken.notify_one();
            };
        RunOptions options{cl.separate, cl.threads, true};
        options.match = cl.match;
        // An entry that Windows-1252 bytes would miss in UTF-8 text: say so once, naming the option.
        options.noteUtf8 = needsUtf8Note(entryTexts, cl.match);
        CountRun countRun(std::move(paths), std::move(entries), options, onReady);
        std::optional<Progress> progress;
        if (showProgress)
            progress.emplace(countRun, files);
        RunRowSteps steps;
        bool noted = false;
        steps.looksUtf8 = [&](std::size_t file) {
            if (std::exchange(noted, true))
                return;
            if (progress)
                progress->erase();
            sayLooksUtf8(files[file].bytes);
            if (partial)
                partial->looksUtf8(file);
        };
        steps.onFailure = [&](std::size_t file, const std::string& reason) {
            if (progress)
                progress->erase();
            say(files[file].bytes + ": " + reason);
            writer->failed(file, reason);
            someUnread = true;
        };
        steps.onCounts = [&](std::size_t file, const std::vector<std::uint64_t>& counts) {
            if (progress && toTerminal)
                progress->erase();
            writer->counts(file, counts);
        };
        if (showProgress) {
            steps.beforeFile = [&](std::size_t file) { progress->filesDone(file); };
            steps.wait = [&](const std::function<bool()>& ready) {
                std::unique_lock lock(wakeMutex);
                for (;;) {
                    const std::uint64_t seen = wakes;
                    if (ready())
                        return true;
                    woken.wait_for(lock, std::chrono::milliseconds(200), [&] { return wakes != seen; });
                    progress->update();
                }
            };
        }
        takeRunRows(countRun, cl.separate, steps);
        if (partial && !cl.separate)
            partial->shard(countRun.shardCounts());
    }
    writer->end();
    if (!sink.finish(error)) {
        say((cl.outputPath.empty() ? std::string("standard output") : cl.outputPath) + ": " + error);
        return kTrouble;
    }
    return someUnread ? kSomeUnread : kAllCounted;
}

// Why the partials cannot be merged, or nothing when they can: they must be of one count.
std::optional<std::string> disagreement(const std::vector<Partial>& partials)
{
    const PartialHeader& first = partials.front().header;
    for (const Partial& p : partials) {
        const PartialHeader& h = p.header;
        const std::string against = " than " + partials.front().name;
        if (h.separate != first.separate)
            return p.name + ": a partial of a count in " + (h.separate ? "separate" : "one-count") +
                   " mode, " + partials.front().name + " of one in " +
                   (first.separate ? "separate" : "one-count") + " mode";
        if (!(h.match == first.match))
            return p.name + ": a partial counted with other matching options (--encoding, -i, -w)" + against;
        if (h.entries != first.entries)
            return p.name + ": a partial of other entries" + against;
        // The text at a one-count run's ends is kept in the matcher's own symbols.
        if (!h.separate && h.program != TALLYFOLD_VERSION)
            return p.name + ": a one-count partial written by tallyfold-count " + h.program +
                   "; this is " TALLYFOLD_VERSION ", and one-count partials merge only in the version "
                   "that wrote them";
    }
    return std::nullopt;
}

// The shards' one-count join (nothing in separate mode), or false when their counts add up past
// the largest count: no run counts so many, and a table's totals would wrap.
bool joinShards(const std::vector<Partial>& partials, std::optional<ShardCounts>& joined)
{
    std::uint64_t sum = 0;
    const auto fits = [&sum](std::uint64_t n) {
        if (n > std::numeric_limits<std::uint64_t>::max() - sum)
            return false;
        sum += n;
        return true;
    };
    const PartialHeader& header = partials.front().header;
    if (header.separate) {
        for (const Partial& p : partials)
            for (const PartialFile& f : p.files)
                if (!std::all_of(f.counts.begin(), f.counts.end(), fits))
                    return false;
        return true;
    }
    ShardJoin join(entriesFromTexts(header.entries, header.match), header.match);
    for (const Partial& p : partials)
        join.add(p.shard);
    joined = join.result();
    return joined && std::all_of(joined->counts.begin(), joined->counts.end(), fits);
}

// --merge: the partials' files, failures and counts, given to the writers as a run would.
int merge(const CommandLine& cl)
{
    std::vector<Partial> partials;
    for (const std::string& source : cl.files) {
        std::string error;
        if (!readPartials(source, partials, error))
            return usageError(error);
    }
    if (const std::optional<std::string> why = disagreement(partials))
        return usageError(*why);
    std::optional<ShardCounts> joined;
    if (!joinShards(partials, joined))
        return usageError("the partials' counts add up past " +
                          std::to_string(std::numeric_limits<std::uint64_t>::max()) +
                          ": no run counts so many");
    CommandLine counted = cl;
    const PartialHeader& header = partials.front().header;
    counted.separate = header.separate;
    counted.match = header.match;
    const QStringList& entryTexts = header.entries;

    ScanFailures scanFailures;
    for (const Partial& p : partials)
        scanFailures.insert(scanFailures.end(), p.scanFailures.begin(), p.scanFailures.end());
    for (const auto& [path, reason] : scanFailures)
        say(path + ": " + reason);
    bool someUnread = !scanFailures.empty();
    std::vector<FileName> files;
    for (const Partial& p : partials)
        for (const PartialFile& f : p.files)
            files.push_back({f.path, decodePath(QByteArray::fromStdString(f.path))});
    if (files.empty() && cl.format != Format::Partial) {
        if (someUnread)
            return kSomeUnread;
        return usageError("no files to search (the partials hold none)");
    }

    Sink sink;
    std::string error;
    if (!sink.open(cl.outputPath, error)) {
        say(cl.outputPath + ": " + error);
        return kTrouble;
    }
    PartialWriter* partial = nullptr;
    const std::unique_ptr<RowWriter> writer =
        makeWriter(counted, sink, files, entryTexts, scanFailures, partial);
    bool noted = false;
    std::size_t i = 0;
    for (const Partial& p : partials) {
        for (const PartialFile& f : p.files) {
            if (!f.read) {
                say(f.path + ": " + f.reason);
                writer->failed(i, f.reason);
                someUnread = true;
            } else {
                if (f.looksUtf8 && !std::exchange(noted, true)) {
                    sayLooksUtf8(f.path);
                    if (partial)
                        partial->looksUtf8(i);
                }
                if (counted.separate)
                    writer->counts(i, f.counts);
            }
            ++i;
        }
    }
    if (joined) {
        if (partial)
            partial->shard(*joined);
        writer->counts(kAllFiles, joined->counts);
    }
    writer->end();
    if (!sink.finish(error)) {
        say((cl.outputPath.empty() ? std::string("standard output") : cl.outputPath) + ": " + error);
        return kTrouble;
    }
    return someUnread ? kSomeUnread : kAllCounted;
}

// The script for the build to install, through -o like any output.
int writeCompletion(const CommandLine& cl)
{
    Sink sink;
    std::string error;
    if (sink.open(cl.outputPath, error)) {
        sink.write(completionScript(cl.completion));
        if (sink.finish(error))
            return kAllCounted;
    }
    say((cl.outputPath.empty() ? std::string("standard output") : cl.outputPath) + ": " + error);
    return kTrouble;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const std::optional<CommandLine> cl = parseCommandLine(args, error);
    if (!cl)
        return usageError(error);
    if (cl->help) {
        std::fputs(helpText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? kAllCounted : kTrouble;
    }
    if (cl->version) {
        std::fputs("tallyfold-count " TALLYFOLD_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? kAllCounted : kTrouble;
    }
    if (cl->completion != Shell::None)
        return writeCompletion(*cl);
    try {
        return cl->merge ? merge(*cl) : run(*cl);
    } catch (const std::exception& e) {
        say(e.what());
        return kTrouble;
    }
}
