// Throughput and peak memory of the counting run on generated English-like text, the engine's
// rate on the text already in memory, tallyfold-count's on the same file and entries, and the
// cost of each matching option against the exact default on the same text.
// Usage: bench_engine [megabytes = 200] [folder for the text file = temp folder] [keep|options]
//                     [rows]
//   options: only the matching options, on texts of the given size; with rows, only the options
//            whose name holds that text (the defaults are timed in turns with them all the same)
//   cli: only tallyfold-count against the engine
#include "counting/CountRun.h"
#include "counting/EngineInternal.h"
#include "counting/EntrySet.h"
#include "counting/Unicode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tallyfold;

namespace {

// Pseudo-words from syllables, most common first; "the" leads, as in English.
std::vector<std::string> makeVocabulary(std::size_t count)
{
    static const char* const onsets[] = {"",  "b", "c", "d", "f",  "g",  "h",  "l",  "m",  "n",  "p",
                                         "r", "s", "t", "w", "th", "st", "ch", "sh", "br", "tr", "pl"};
    static const char* const vowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "ee", "y"};
    static const char* const codas[] = {"", "", "n", "r", "s", "t", "d", "l", "ng", "st", "ck", "m"};
    std::mt19937_64 rng(42);
    std::vector<std::string> words{"the"};
    std::unordered_set<std::string> seen{"the"};
    while (words.size() < count) {
        // Frequent words are short: the syllable count grows with the rank.
        const std::size_t maxSyllables = 1 + std::min<std::size_t>(3, words.size() / 2000);
        const std::size_t syllables = 1 + rng() % maxSyllables;
        std::string w;
        for (std::size_t s = 0; s < syllables; ++s)
            w.append(onsets[rng() % std::size(onsets)])
                .append(vowels[rng() % std::size(vowels)])
                .append(codas[rng() % std::size(codas)]);
        if (seen.insert(w).second)
            words.push_back(w);
    }
    return words;
}

// Words drawn with Zipf-like frequencies, separated by spaces, a newline every dozen or so.
void writeText(const std::string& path, std::size_t bytes, const std::vector<std::string>& words)
{
    std::vector<double> cdf(words.size());
    double sum = 0;
    for (std::size_t r = 0; r < words.size(); ++r)
        cdf[r] = sum += 1.0 / double(r + 1);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> pick(0, sum);
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    std::size_t written = 0;
    while (written < bytes) {
        chunk.clear();
        while (chunk.size() < (1u << 20)) {
            const std::size_t r =
                std::size_t(std::lower_bound(cdf.begin(), cdf.end(), pick(rng)) - cdf.begin());
            chunk.append(words[std::min(r, words.size() - 1)]);
            chunk.push_back(rng() % 12 == 0 ? '\n' : ' ');
        }
        const std::size_t n = std::min(chunk.size(), bytes - written);
        out.write(chunk.data(), std::streamsize(n));
        written += n;
    }
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The engine alone: the text in memory, cut in one part per thread, each counted by its own
// Counter in 1 MiB pieces as a run feeds them. Wall and CPU seconds.
std::pair<double, double> countInMemory(const EntrySet& set, const std::string& text, unsigned threads)
{
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    std::vector<std::thread> workers;
    std::vector<std::vector<std::uint64_t>> counts(threads);
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const std::size_t from = text.size() * t / threads, to = text.size() * (t + 1) / threads;
            Counter counter(set);
            for (std::size_t at = from; at < to; at += std::size_t(1) << 20) {
                const std::size_t warm = std::min(set.overlap(), at);
                const std::size_t end = std::min(to, at + (std::size_t(1) << 20));
                counter.feed(text.data() + at - warm, end - at + warm, warm);
            }
            counts[t].assign(set.patternCount(), 0);
            counter.flushInto(counts[t]);
        });
    }
    for (std::thread& w : workers)
        w.join();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            cpuSeconds() - cpuStart};
}

// A program's wall and CPU seconds, its standard output thrown away; {-1, -1} when it fails.
std::pair<double, double> timeProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (!started || wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {-1, -1};
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6};
}

long peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The same words with some vowels accented ("e" -> "é", "o" -> "ö" in every third word), as UTF-8:
// text outside ASCII for the readings that decode it.
std::vector<std::string> accented(const std::vector<std::string>& words)
{
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (std::size_t r = 0; r < words.size(); ++r) {
        std::string w = words[r];
        if (r % 3 == 1) {
            std::string a;
            for (const char c : w)
                a += c == 'e' ? "\xC3\xA9" : c == 'o' ? "\xC3\xB6" : std::string(1, c);
            w = a;
        }
        if (seen.insert(w).second)
            out.push_back(w);
    }
    return out;
}

// A UTF-8 file written again as UTF-16 LE with its mark.
void writeUtf16(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out.write("\xFF\xFE", 2);
    std::string block(1 << 20, '\0'), carry, wide;
    while (in) {
        in.read(block.data(), std::streamsize(block.size()));
        std::string bytes = carry + block.substr(0, std::size_t(in.gcount()));
        carry.clear();
        wide.clear();
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        std::size_t i = 0;
        while (i < bytes.size()) {
            char32_t c = 0;
            const int len = text::decodeUtf8(p + i, bytes.size() - i, c);
            if (len == 0)
                break; // cut by the block: read with the next one
            if (len < 0)
                c = 0xFFFD;
            const auto unit = [&](unsigned u) { wide += std::string{char(u & 0xFF), char(u >> 8)}; };
            if (c >= 0x10000) {
                unit(0xD800 + ((c - 0x10000) >> 10));
                unit(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                unit(unsigned(c));
            }
            i += len > 0 ? std::size_t(len) : 1;
        }
        carry = bytes.substr(i);
        out.write(wide.data(), std::streamsize(wide.size()));
    }
}

// Entries as the window makes them: the 1252 bytes when the text has them, and UTF-8.
std::vector<Entry> entriesOf(const std::vector<std::string>& words, std::size_t count)
{
    std::vector<Entry> entries;
    for (std::size_t k = 0; k < count && k < words.size(); ++k) {
        Entry e;
        e.utf8 = words[k];
        const auto* p = reinterpret_cast<const unsigned char*>(words[k].data());
        for (std::size_t i = 0; i < words[k].size();) {
            char32_t c = 0;
            const int len = text::decodeUtf8(p + i, words[k].size() - i, c);
            const int b = len > 0 ? text::toCp1252(c) : -1;
            if (b < 0) {
                e.representable = false;
                break;
            }
            e.bytes.push_back(char(b));
            i += std::size_t(len);
        }
        entries.push_back(e);
    }
    return entries;
}

// CPU seconds of one one-thread run over path, and its total count. Each run is made in a child
// forked for it: in one process, what the runs before left in the allocator (a heap grown, the
// threshold for mapping large blocks raised) moved the same run's time by half.
double runSeconds(const std::string& path, const std::vector<Entry>& entries, const MatchOptions& match,
                  std::uint64_t& matches)
{
    struct Outcome
    {
        double seconds = -1;
        std::uint64_t matches = 0;
    } outcome;
    int ends[2];
    if (pipe(ends) != 0) {
        std::perror("bench_engine: pipe");
        std::exit(1);
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        const double start = cpuSeconds();
        RunOptions options{true, 1, false};
        options.match = match;
        Outcome own;
        {
            CountRun run({path}, entries, options);
            const FileResult result = run.take(0);
            own.seconds = cpuSeconds() - start;
            own.matches = std::accumulate(result.counts.begin(), result.counts.end(), std::uint64_t(0));
        }
        const bool sent = write(ends[1], &own, sizeof own) == ssize_t(sizeof own);
        _exit(sent ? 0 : 1);
    }
    close(ends[1]);
    const bool got = child > 0 && read(ends[0], &outcome, sizeof outcome) == ssize_t(sizeof outcome);
    close(ends[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_engine: a timed run failed\n");
        std::exit(1);
    }
    matches = outcome.matches;
    return outcome.seconds;
}

// Each matching option against the exact default on the same text, at 1 and 1,000 entries.
void compareOptions(const std::vector<std::string>& words, const std::string& asciiPath,
                    const std::filesystem::path& folder, std::size_t bytes, const std::string& only = {})
{
    const std::string stem = (folder / ("tallyfold-bench-" + std::to_string(getpid()))).string();
    const std::vector<std::string> wordsUtf8 = accented(words);
    const std::string utf8Path = stem + "-utf8.txt", utf16Path = stem + "-utf16.txt",
                      ascii16Path = stem + "-ascii16.txt";
    writeText(utf8Path, bytes, wordsUtf8);
    writeUtf16(utf8Path, utf16Path);
    writeUtf16(asciiPath, ascii16Path);

    struct Row
    {
        const char* text; // which file
        const char* name;
        MatchOptions match;
        double target; // at most this many times the default's CPU time; below 0: no target
    };
    constexpr TextEncoding cp = TextEncoding::Windows1252, utf8 = TextEncoding::Utf8,
                           automatic = TextEncoding::Automatic;
    const Row rows[] = {
        {"ascii", "exact 1252 (default)", {}, 0},
        {"ascii", "ignore case", {cp, true}, 1.3},
        {"ascii", "whole words", {cp, false, true}, 1.5},
        {"ascii", "UTF-8", {utf8}, 1.1},
        {"ascii", "Automatic", {automatic}, 1.1},
        {"ascii16", "Automatic (UTF-16 LE)", {automatic}, 2.0},
        {"ascii16", "Automatic, ignore case", {automatic, true}, 2.0},
        {"ascii16", "Automatic, whole words", {automatic, false, true}, 2.0},
        {"utf-8", "exact 1252 (default)", {}, 0},
        // The default given the entries' UTF-8 bytes: the UTF-8 rows' own occurrences found by
        // the default's walk, which tells what the setting costs from what matching more costs.
        {"utf-8", "1252, entries as UTF-8 bytes", {}, -1},
        {"utf-8", "UTF-8", {utf8}, 1.1},
        {"utf-8", "Automatic", {automatic}, 1.1},
        {"utf-8", "UTF-8, ignore case", {utf8, true}, 1.3},
        {"utf-8", "UTF-8, whole words", {utf8, false, true}, 1.5},
        {"utf-8", "Automatic, ignore case", {automatic, true}, 1.3},
        {"utf-8", "Automatic, whole words", {automatic, false, true}, 1.5},
        {"utf-16", "Automatic (UTF-16 LE)", {automatic}, 2.0},
        {"utf-16", "Automatic, ignore case", {automatic, true}, 2.0},
        {"utf-16", "Automatic, whole words", {automatic, false, true}, 2.0},
    };
    double load[1] = {0};
    getloadavg(load, 1);
    constexpr int kRounds = 7;
    std::printf(
        "\nmatching options, one thread, CPU seconds; each option in turns with the default on its\n"
        "text in %d rounds, each run in a child of its own; the best of each; %zu MB of text; load %.2f\n",
        kRounds, bytes / 1000000, load[0]);
    std::printf("texts: ascii = the text above; ascii16 = the same in UTF-16 LE, against the default on\n"
                "ascii; utf-8 = the same words, every third one accented; utf-16 = that text in UTF-16 LE,\n"
                "against the default on utf-8\n");
    std::printf("%-8s %-26s %8s %10s %10s %14s %8s %8s\n", "text", "option", "entries", "cpu-s", "default",
                "matches", "ratio", "target");
    for (const std::size_t count : {std::size_t(1), std::size_t(1000)}) {
        for (const Row& row : rows) {
            if (row.target != 0 && std::string_view(row.name).find(only) == std::string_view::npos)
                continue;
            const std::string text = row.text;
            const std::string& path = text == "ascii"     ? asciiPath
                                      : text == "ascii16" ? ascii16Path
                                      : text == "utf-8"   ? utf8Path
                                                          : utf16Path;
            std::vector<Entry> entries = entriesOf(text.starts_with("ascii") ? words : wordsUtf8, count);
            if (row.target < 0)
                for (Entry& e : entries) {
                    e.bytes = e.utf8.value_or(e.bytes);
                    e.representable = true;
                }
            // The same run's CPU time moves by a quarter from one run to the next on a shared
            // machine, in bursts: each option is timed in turns with the default on its text, and
            // each keeps its best of the rounds (a burst only ever adds).
            const std::string& basePath = text.starts_with("ascii") ? asciiPath : utf8Path;
            const std::vector<Entry> baseEntries =
                entriesOf(text.starts_with("ascii") ? words : wordsUtf8, count);
            std::uint64_t matches = 0, baseMatches = 0;
            double seconds = 1e300, base = 1e300;
            for (int round = 0; round < kRounds; ++round) {
                if (row.target != 0)
                    base = std::min(base, runSeconds(basePath, baseEntries, MatchOptions{}, baseMatches));
                seconds = std::min(seconds, runSeconds(path, entries, row.match, matches));
            }
            if (row.target == 0)
                base = seconds;
            const double ratio = seconds / base;
            char verdict[32] = "";
            if (row.target > 0)
                std::snprintf(verdict, sizeof verdict, "%.1fx %s", row.target,
                              ratio <= row.target ? "met" : "missed");
            std::printf("%-8s %-26s %8zu %10.3f %10.3f %14llu %7.2fx %s\n", row.text, row.name, count,
                        seconds, base, static_cast<unsigned long long>(matches), ratio, verdict);
        }
    }
    std::filesystem::remove(utf8Path);
    std::filesystem::remove(utf16Path);
    std::filesystem::remove(ascii16Path);
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t megabytes = argc > 1 ? std::size_t(std::stoul(argv[1])) : 200;
    const std::filesystem::path folder =
        argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
    const std::string path =
        (folder / std::string("tallyfold-bench-").append(std::to_string(getpid())).append(".txt")).string();
    const std::size_t bytes = megabytes * 1000 * 1000;

    const std::vector<std::string> words = makeVocabulary(100000);
    writeText(path, bytes, words);
    std::printf("text: %zu MB of %zu pseudo-words, peak RSS after writing %ld MiB\n", megabytes, words.size(),
                peakRssMiB());
    const std::string mode = argc > 3 ? argv[3] : "";
    if (mode == "options") {
        compareOptions(words, path, folder, bytes, argc > 4 ? argv[4] : "");
        std::filesystem::remove(path);
        return 0;
    }

    struct Set
    {
        const char* name;
        std::size_t count;
        double target; // MB/s on all cores
    };
    const Set sets[] = {
        {"1 entry (the)", 1, 2000}, {"1,000 words", 1000, 1000}, {"100,000 words", 100000, 250}};
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Other work on the machine slows the wall clock; MB per CPU second shows what each core does.
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("load average at start: %.2f on %u cores\n", load[0], cores);
    if (mode != "cli")
        std::printf("%-16s %8s %10s %10s %14s %10s %10s %8s\n", "entries", "threads", "MB/s", "MB/cpu-s",
                    "matches", "states", "peak MiB", "vs goal");
    for (const Set& set : sets) {
        if (mode == "cli")
            break;
        std::vector<Entry> entries;
        for (std::size_t k = 0; k < set.count; ++k)
            entries.push_back(Entry{words[k], true});
        const auto compileStart = std::chrono::steady_clock::now();
        const std::size_t states = EntrySet(entries).stateCount();
        const double compileMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - compileStart)
                .count();
        std::printf("%-16s compiled in %.0f ms (included in the runs below)\n", set.name, compileMs);
        for (const unsigned threads : {1u, cores}) {
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = cpuSeconds();
            CountRun run({path}, entries, RunOptions{true, threads, false});
            const FileResult result = run.take(0);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const std::uint64_t matches =
                std::accumulate(result.counts.begin(), result.counts.end(), std::uint64_t(0));
            const double rate = double(bytes) / 1e6 / seconds;
            const double perCpu = double(bytes) / 1e6 / (cpuSeconds() - cpuStart);
            char versus[32] = "";
            if (threads == cores) // the goals are for all cores
                std::snprintf(versus, sizeof versus, "%.2fx %s", rate / set.target,
                              rate >= set.target ? "met" : "missed");
            std::printf("%-16s %8u %10.0f %10.0f %14llu %10zu %10ld %s\n", set.name, threads, rate, perCpu,
                        static_cast<unsigned long long>(matches), states, peakRssMiB(), versus);
        }
    }
    // tallyfold-count against the engine on the same text and entries: what reading, compiling
    // and the program around the engine cost. The engine's rate is the better of the text
    // counted in memory and a run over the cached file in this process; tallyfold-count counts
    // the file, and the same text cut into 100 files. One count, all cores.
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::filesystem::path pieces = path + ".pieces";
    std::filesystem::create_directories(pieces);
    std::vector<std::string> pieceArgs;
    for (std::size_t k = 0, from = 0; k < 100; ++k) {
        const std::size_t to = text.size() * (k + 1) / 100;
        const std::string piece = (pieces / ("p" + std::to_string(k))).string();
        std::ofstream(piece, std::ios::binary).write(text.data() + from, std::streamsize(to - from));
        pieceArgs.push_back(piece);
        from = to;
    }
    char self[4096];
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
    self[std::max<ssize_t>(selfLength, 0)] = 0;
    const std::string counter =
        std::string(self).substr(0, std::string(self).rfind('/')) + "/tallyfold-count";
    const bool haveCounter = access(counter.c_str(), X_OK) == 0;
    constexpr int kCliRounds = 7;
    std::printf("\nMB/s (MB per CPU second), best of %d rounds, each column once a round%s\n", kCliRounds,
                haveCounter ? "" : "; tallyfold-count not built");
    std::printf("%-14s %-13s %-13s %-13s %-13s %s\n", "entries", "in memory", "run on file", "count 1 file",
                "count 100", "count / engine");
    const double mb = double(text.size()) / 1e6;
    const auto rate = [&](std::pair<double, double> t) {
        char cell[32];
        std::snprintf(cell, sizeof cell, "%.0f (%.0f)", mb / t.first, mb / t.second);
        return std::string(cell);
    };
    for (const Set& set : sets) {
        std::vector<Entry> entries;
        std::string list;
        for (std::size_t k = 0; k < set.count; ++k) {
            entries.push_back(Entry{words[k], true});
            list += (k ? "\n" : "") + words[k];
        }
        const std::string listPath = path + ".entries";
        std::ofstream(listPath, std::ios::binary) << list;
        const EntrySet compiled(entries);
        std::vector<std::string> many{counter, "-f", listPath};
        many.insert(many.end(), pieceArgs.begin(), pieceArgs.end());
        // In turns, so that the machine's drift over the minute falls on every column alike.
        using Times = std::vector<std::pair<double, double>>;
        Times memoryRuns, onFileRuns, oneRuns, hundredRuns;
        for (int round = 0; round < kCliRounds; ++round) {
            memoryRuns.push_back(countInMemory(compiled, text, cores));
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = cpuSeconds();
            {
                CountRun run({path}, entries, RunOptions{false, cores, false});
                run.totals();
            }
            onFileRuns.emplace_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                cpuSeconds() - cpuStart);
            if (haveCounter) {
                oneRuns.push_back(timeProgram({counter, "-f", listPath, path}));
                hundredRuns.push_back(timeProgram(many));
            }
        }
        // A failed run times nothing: its {-1, -1} would otherwise be taken for the best round.
        const auto failed = [](const Times& runs) {
            return std::any_of(runs.begin(), runs.end(), [](const auto& t) { return t.first < 0; });
        };
        if (failed(oneRuns) || failed(hundredRuns)) {
            std::fprintf(stderr, "bench_engine: tallyfold-count failed\n");
            std::filesystem::remove(listPath);
            std::filesystem::remove_all(pieces);
            std::filesystem::remove(path);
            return 1;
        }
        // The best round of each column, as for the options: bursts of other work on the machine
        // only ever add, and they fell on a column's rounds unevenly even with the columns in turns.
        const auto best = [](Times runs) { return *std::min_element(runs.begin(), runs.end()); };
        const auto memory = best(memoryRuns), onFile = best(onFileRuns);
        const double engine = std::min(memory.first, onFile.first);
        std::printf("%-14s %-13s %-13s", set.name, rate(memory).c_str(), rate(onFile).c_str());
        if (haveCounter) {
            const auto one = best(oneRuns), hundred = best(hundredRuns);
            const double ratio = engine / std::max(one.first, hundred.first);
            std::printf(" %-13s %-13s %.2f", rate(one).c_str(), rate(hundred).c_str(), ratio);
            if (set.count == 1000)
                std::printf(" (at least 0.90) %s", ratio >= 0.9 ? "met" : "MISSED");
        }
        std::filesystem::remove(listPath);
        std::printf("\n");
    }
    std::printf("count / engine: the engine's time over tallyfold-count's slower layout\n");
    std::filesystem::remove_all(pieces);

    if (mode != "cli")
        compareOptions(words, path, folder, bytes);
    if (mode == "keep")
        std::printf("text kept in %s\n", path.c_str());
    else
        std::filesystem::remove(path);
    return 0;
}
