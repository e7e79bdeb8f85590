// Writes the comparison corpus: English-like text from a seeded generator, in a few hundred
// files of varied sizes, plus the entry lists and file lists the comparison runs with.
// Usage: bench_corpus FOLDER [megabytes = 1024] [files = 300]
// The same arguments always give the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// splitmix64: fast, and stable across compilers and standard libraries.
struct Rng
{
    std::uint64_t s;
    std::uint64_t next()
    {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::uint64_t below(std::uint64_t n) { return next() % n; }
};

constexpr std::size_t kVocabulary = 100000;

// Pseudo-words from syllables, shortest first so that the frequent ranks are short words.
std::vector<std::string> vocabulary(Rng& rng)
{
    static const char* const onsets[] = {"",  "b", "c", "d", "f",  "g",  "h",  "l",  "m",  "n",  "p",
                                         "r", "s", "t", "w", "th", "st", "ch", "sh", "br", "tr", "pl"};
    static const char* const vowels[] = {"a", "e", "i", "o", "u", "ea", "ou", "ai", "ee", "y"};
    static const char* const codas[] = {"", "", "n", "r", "s", "t", "d", "l", "ng", "st", "ck", "m"};
    std::vector<std::string> words;
    std::unordered_set<std::string> seen;
    while (words.size() < kVocabulary) {
        const std::size_t syllables = 1 + std::min<std::size_t>(3, words.size() / 3000 + rng.below(2));
        std::string w;
        for (std::size_t s = 0; s < syllables; ++s) {
            w += onsets[rng.below(std::size(onsets))];
            w += vowels[rng.below(std::size(vowels))];
            w += codas[rng.below(std::size(codas))];
        }
        if (seen.insert(w).second)
            words.push_back(w);
    }
    std::stable_sort(words.begin(), words.end(),
                     [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    return words;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// One entry per line, no line end after the last: a final LF would add an empty entry.
void writeList(const std::filesystem::path& path, const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    writeFile(path, text);
}

} // namespace

int main(int argc, char** argv)
{
    // A 1 GiB corpus written into a folder named after a mistyped option helps nobody.
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: bench_corpus FOLDER [megabytes] [files]\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::uint64_t total = std::uint64_t(argc > 2 ? std::atoll(argv[2]) : 1024) << 20;
    const std::size_t fileCount = argc > 3 ? std::size_t(std::atoll(argv[3])) : 300;
    std::filesystem::create_directories(root / "text");

    Rng rng{20261213};
    const std::vector<std::string> words = vocabulary(rng);

    // Zipf-like ranks (weight 1 / (rank + 2.7)) through a lookup table: one draw per word.
    std::vector<std::uint32_t> table(std::size_t(1) << 22);
    {
        std::vector<double> cumulative(words.size());
        double sum = 0;
        for (std::size_t r = 0; r < words.size(); ++r)
            cumulative[r] = sum += 1.0 / (double(r) + 2.7);
        std::size_t r = 0;
        for (std::size_t i = 0; i < table.size(); ++i) {
            const double at = (double(i) + 0.5) / double(table.size()) * sum;
            while (cumulative[r] < at)
                ++r;
            table[i] = std::uint32_t(r);
        }
    }

    // Sizes spread over three orders of magnitude, scaled to the total.
    std::vector<double> weights(fileCount);
    double weightSum = 0;
    for (double& w : weights)
        weightSum += w = std::exp(double(rng.below(1000)) / 1000.0 * std::log(1000.0));
    std::vector<std::string> all, subset;
    std::uint64_t written = 0, subsetBytes = 0;
    std::string text;
    for (std::size_t i = 0; i < fileCount; ++i) {
        const std::uint64_t size =
            i + 1 == fileCount ? total - written : std::uint64_t(weights[i] / weightSum * double(total));
        text.clear();
        text.reserve(size + 64);
        std::size_t lineWords = 0, lineLength = 8 + rng.below(9);
        while (text.size() < size) {
            const std::uint64_t r = rng.next();
            text += words[table[r & (table.size() - 1)]];
            if (++lineWords == lineLength) {
                text += '\n';
                lineWords = 0;
                lineLength = 8 + (r >> 40) % 9;
            } else {
                text += ' ';
            }
        }
        text.resize(size);
        char name[32];
        std::snprintf(name, sizeof name, "text/f%03zu.txt", i);
        writeFile(root / name, text);
        all.push_back((root / name).string());
        if (subsetBytes < (std::uint64_t(100) << 20)) {
            subset.push_back(all.back());
            subsetBytes += size;
        }
        written += size;
    }
    writeList(root / "files-all.lst", all);
    writeList(root / "files-100m.lst", subset);

    writeList(root / "entries-1.lst", {words[100]});
    std::vector<std::string> thousand, pairs, everything(words);
    for (std::size_t r = 0; r < 20000; r += 20)
        thousand.push_back(words[r]);
    for (std::size_t i = 0; i < 1000; ++i)
        pairs.push_back(words[rng.below(60)] + " " + words[rng.below(300)]);
    for (std::size_t i = everything.size() - 1; i > 0; --i)
        std::swap(everything[i], everything[rng.below(i + 1)]);
    writeList(root / "entries-1000.lst", thousand);
    writeList(root / "entries-pairs.lst", pairs);
    writeList(root / "entries-100000.lst", everything);
    std::printf("%llu bytes in %zu files; 100 MiB subset: %zu files, %llu bytes\n",
                (unsigned long long)written, all.size(), subset.size(), (unsigned long long)subsetBytes);
    return 0;
}
