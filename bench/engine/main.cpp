// Throughput and peak memory of the counting run on generated English-like text.
// Usage: bench_engine [megabytes = 200] [folder for the text file = temp folder] [keep]
#include "counting/CountRun.h"
#include "counting/EntrySet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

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

long peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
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

    struct Set
    {
        const char* name;
        std::size_t count;
        double target; // MB/s on all cores
    };
    const Set sets[] = {
        {"1 entry (the)", 1, 2000}, {"1,000 words", 1000, 1000}, {"100,000 words", 100000, 200}};
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Other work on the machine slows the wall clock; MB per CPU second shows what each core does.
    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("load average at start: %.2f on %u cores\n", load[0], cores);
    std::printf("%-16s %8s %10s %10s %14s %10s %10s %8s\n", "entries", "threads", "MB/s", "MB/cpu-s",
                "matches", "states", "peak MiB", "vs goal");
    for (const Set& set : sets) {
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
                std::snprintf(versus, sizeof versus, "%.2fx", rate / set.target);
            std::printf("%-16s %8u %10.0f %10.0f %14llu %10zu %10ld %8s\n", set.name, threads, rate, perCpu,
                        static_cast<unsigned long long>(matches), states, peakRssMiB(), versus);
        }
    }
    if (argc > 3 && std::string(argv[3]) == "keep")
        std::printf("text kept in %s\n", path.c_str());
    else
        std::filesystem::remove(path);
    return 0;
}
