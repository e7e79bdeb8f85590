// The matching options (encoding, letter case, whole words) against the plain reference in
// TextOracle.h, through the whole run: files, blocks, segments, threads, and the joined text.
#include "counting/CountRun.h"
#include "counting/CpuFeatures.h"
#include "counting/EngineInternal.h"
#include "counting/TextSymbols.h"
#include "counting/Tuning.h"
#include "counting/Unicode.h"

#include "Oracle.h"
#include "TextOracle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace tallyfold {
namespace {

namespace fs = std::filesystem;
using Counts = std::vector<std::uint64_t>;

constexpr TextEncoding kCp = TextEncoding::Windows1252;
constexpr TextEncoding kUtf8 = TextEncoding::Utf8;
constexpr TextEncoding kAuto = TextEncoding::Automatic;

std::string utf16(const std::u32string& text, bool littleEndian)
{
    std::string out;
    auto unit = [&](unsigned u) {
        const char hi = char(u >> 8), lo = char(u & 0xFF);
        out += littleEndian ? std::string{lo, hi} : std::string{hi, lo};
    };
    for (const char32_t c : text) {
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(unsigned(c));
        }
    }
    return out;
}

std::string utf8(const std::u32string& text)
{
    std::string out;
    for (const char32_t c : text)
        text::appendUtf8(out, c);
    return out;
}

const char* encodingName(TextEncoding e)
{
    return e == kCp ? "1252" : e == kUtf8 ? "utf-8" : "auto";
}

std::string describe(const MatchOptions& o)
{
    return std::string(encodingName(o.encoding)) + (o.ignoreCase ? " -i" : "") + (o.wholeWords ? " -w" : "");
}

class MatchOptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("tallyfold-match-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string write(const std::string& name, const std::string& bytes)
    {
        const fs::path path = m_dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    fs::path m_dir;
};

struct HandCase
{
    const char* what;
    MatchOptions options;
    std::string file;
    std::string entry; // UTF-8
    std::uint64_t expected;
};

// The rules as a person reads them; the reference must agree with each, and so must the run.
TEST_F(MatchOptionsTest, RulesByExample)
{
    const std::string bom8 = "\xEF\xBB\xBF", le = "\xFF\xFE", be = "\xFE\xFF";
    const HandCase cases[] = {
        {"default reads UTF-8 bytes as 1252", {}, "caf\xC3\xA9", "café", 0},
        {"UTF-8 finds the accented word", {kUtf8}, "caf\xC3\xA9 caf\xC3\xA9", "café", 2},
        {"UTF-8 finds what 1252 lacks", {kUtf8}, utf8(U"日本語の日本"), "日本", 2},
        {"1252 never finds what it lacks", {kCp}, utf8(U"日本"), "日本", 0},
        {"1252 folds its accented capitals", {kCp, true}, "caf\xE9 CAF\xC9", "Café", 2},
        {"1252 folds Š and Ÿ", {kCp, true}, "\x8A\x9A\x9F\xFF", "š", 2},
        {"long s folds to s in 1252 text", {kCp, true}, "sS", "ſ", 2},
        {"micro sign is itself in 1252", {kCp, true}, "\xB5", "µ", 1},
        {"sigma in three forms", {kUtf8, true}, utf8(U"Σσς"), "σ", 3},
        {"sharp s stays one letter", {kUtf8, true}, utf8(U"ss ß SS"), "ß", 1},
        {"capital sharp s folds to sharp s", {kUtf8, true}, utf8(U"ẞß"), "ß", 2},
        {"Kelvin sign is a k", {kUtf8, true}, utf8(U"kK\u212A"), "K", 3},
        {"a fold that changes length", {kUtf8, true}, utf8(U"\u023A\u2C65"), "\u2C65", 2},
        {"overlapping starts with case folded", {kUtf8, true}, "AaAa", "aA", 3},
        {"too many spellings: decoded and folded", {kUtf8, true}, utf8(U"ΣσςΣ σσσ\u212Ak"), "σσσσ", 1},
        {"spellings among invalid bytes", {kUtf8, true}, "\xC3\xC3\x89\xA9\xC3\xA9", "\xC3\xA9", 2},
        {"Automatic UTF-16 meets the folded spelling", {kAuto, true}, le + utf16(U"\u212AÉ", true), "ké", 1},
        {"Automatic: 1252 capitals by their own spellings",
         {kAuto, true},
         "caf\xE9 CAF\xC9 \x8A\x9A",
         "Café š",
         1},
        {"Automatic: UTF-8 capitals by theirs", {kAuto, true}, utf8(U"CAFÉ café ſ"), "cafÉ", 2},
        {"whole words", {kCp, false, true}, "the theme other the", "the", 2},
        {"leading space: no condition before", {kCp, false, true}, "the theme other the", " the", 1},
        {"trailing space: no condition after", {kCp, false, true}, "the theme other the", "the ", 1},
        {"underscore and digits are word characters", {kCp, false, true}, "_a a1 a", "a", 1},
        {"glued overlapping occurrences", {kCp, false, true}, "aaa", "aa", 0},
        {"punctuation inside an entry", {kCp, false, true}, "a-b-c", "b-c", 1},
        {"whole accented words", {kUtf8, false, true}, utf8(U"café cafés xcafé"), "café", 1},
        {"a non-Latin letter glues", {kUtf8, false, true}, utf8(U"日本 日本語"), "日本", 1},
        {"whole words with case folded", {kUtf8, true, true}, utf8(U"ΣΑΣ σας"), "σας", 2},
        {"1252 letters glue in 1252 text", {kCp, false, true}, "\xE9t\xE9 t\xE9", "t\xC3\xA9", 1},
        {"mark decides UTF-8", {kAuto}, bom8 + "caf\xC3\xA9", "café", 1},
        {"valid UTF-8 is UTF-8", {kAuto}, "caf\xC3\xA9", "café", 1},
        {"invalid UTF-8 is 1252", {kAuto}, "caf\xE9 \xC3\xA9", "café", 1},
        {"UTF-16 LE", {kAuto}, le + utf16(U"ab café", true), "café", 1},
        {"UTF-16 BE outside the BMP", {kAuto}, be + utf16(U"\U0001D400b", false), "\U0001D400", 1},
        {"UTF-16 misaligned pair is no match",
         {kAuto},
         le + utf16(U"\u6100\u6200", true) + std::string(1, '\0'),
         "ab",
         0},
        {"empty entry counts characters: mark left out", {kAuto}, bom8 + "ab", "", 3},
        {"empty entry in 1252 counts the mark", {kCp}, bom8 + "ab", "", 6},
        {"empty entry counts an odd last byte", {kAuto}, le + "a" + std::string(1, '\0') + "x", "", 3},
        {"empty entry counts each invalid byte", {kUtf8}, "\xC3\xA9\xC3", "", 3},
        {"invalid bytes match nothing", {kUtf8}, "\xC3\xA9\xC3", "\xC3\xA9", 1},
        {"lone surrogate matches nothing",
         {kAuto, false, true},
         le + utf16(U"a", true) + std::string("\x00\xD8", 2) + utf16(U"a", true),
         "a",
         2},
    };
    int index = 0;
    for (const HandCase& c : cases) {
        const std::vector<Entry> entries{textref::entryFromUtf8(c.entry)};
        const textref::Chars text = textref::readFile(c.file, c.options.encoding);
        EXPECT_EQ(textref::count(entries[0], text, c.options), c.expected) << "reference: " << c.what;
        const std::string path = write(std::to_string(index++), c.file);
        for (const bool separate : {true, false}) {
            RunOptions options{separate, 1, false};
            options.match = c.options;
            CountRun run({path}, entries, options);
            const std::uint64_t joinedExtra = c.entry.empty() ? 2 : 0; // the CR LF after the file
            const Counts got = separate ? run.take(0).counts : (run.take(0), run.totals());
            EXPECT_EQ(got, (Counts{c.expected + (separate ? 0 : joinedExtra)}))
                << c.what << " separate " << separate;
        }
    }
}

// In one count, files read in different encodings meet as characters, each followed by CR LF.
// With letter case ignored, UTF-8 text is matched as its bytes while each entry has few enough
// spellings, and decoded and folded otherwise; both give the counts above and in the random cases.
TEST_F(MatchOptionsTest, EntriesSpelledInEveryCaseWhileFewEnough)
{
    const MatchOptions fold{kUtf8, true};
    EXPECT_TRUE(
        EntrySet({textref::entryFromUtf8("Straße"), textref::entryFromUtf8("σκ")}, {}, fold).spellsCase());
    EXPECT_FALSE(EntrySet({textref::entryFromUtf8("σσσσ")}, {}, fold).spellsCase());
    // 32 spellings each (s and long s, k and the Kelvin sign): too many on average.
    std::vector<Entry> many;
    for (const char* e : {"sksks", "kskss", "ssskk", "kksss", "skkss", "sskks", "ksksk", "skssk"})
        many.push_back(textref::entryFromUtf8(e));
    EXPECT_FALSE(EntrySet(many, {}, fold).spellsCase());
    many.resize(2);
    EXPECT_TRUE(EntrySet(many, {}, fold).spellsCase());
    EXPECT_FALSE(EntrySet({textref::entryFromUtf8("é")}, {}, MatchOptions{kUtf8, true, true}).spellsCase());
    // Automatic: the 1252 spellings too, and each file's bytes as they are.
    const EntrySet automatic({textref::entryFromUtf8("Straße"), textref::entryFromUtf8("ÿ")}, {},
                             {kAuto, true});
    EXPECT_TRUE(automatic.spellsCase());
    EXPECT_TRUE(automatic.bothForms());
    EXPECT_FALSE(EntrySet({textref::entryFromUtf8("σσσσ")}, {}, {kAuto, true}).bothForms());
}

TEST_F(MatchOptionsTest, FilesOfDifferentEncodingsJoinAsCharacters)
{
    const std::vector<std::string> contents = {"\xFF\xFE" + utf16(U"x \u00C9", true), "\xE9y", "\xC3\xA9z"};
    std::vector<std::string> files;
    textref::Chars joined;
    for (const std::string& bytes : contents) {
        files.push_back(write(std::to_string(files.size()), bytes));
        const textref::Chars chars = textref::readFile(bytes, kAuto);
        textref::appendFile(joined, chars);
    }
    const std::vector<Entry> entries = {textref::entryFromUtf8("\u00E9\r\n\u00E9"),
                                        textref::entryFromUtf8("y\r\n\u00E9z"), textref::entryFromUtf8("")};
    for (const MatchOptions& o : {MatchOptions{kAuto}, MatchOptions{kAuto, true},
                                  MatchOptions{kAuto, false, true}, MatchOptions{kAuto, true, true}}) {
        RunOptions options{false, 2, false};
        options.match = o;
        CountRun run(files, entries, options);
        const Counts got = run.totals();
        EXPECT_EQ(got, textref::counts(entries, joined, o)) << describe(o);
        if (o == MatchOptions{kAuto}) {
            EXPECT_EQ(got, (Counts{0, 1, 14})); // "x É", "éy", "éz": 3 + 2 + 2 characters, 3 line ends
        }
        if (o == MatchOptions{kAuto, true}) {
            EXPECT_EQ(got, (Counts{1, 1, 14}));
        }
    }
}

// Occurrences that cross from one shard's last file into the next one's first, over one border or
// several (a short or empty file between): every cut of the files into three shards, under every
// option, joins into the single run's counts, which the reference confirms.
TEST_F(MatchOptionsTest, ShardsJoinAcrossTheirBorders)
{
    const std::vector<std::string> files = {
        write("a", "the cat \xC3\xA9nd"),                      // UTF-8 ...é
        write("b", "\xC3\x89tude word"),                       // É...
        write("c", "x"),                                       // short: crossings reach over it
        write("d", ""),                                        // empty: its line end alone
        write("e", "\xFF\xFE" + utf16(U"WORDS \u00E9", true)), // UTF-16 under auto
        m_dir.string() + "/missing",                           // unreadable: joins nothing
        write("f", "\xC9tude"),                                // 1252 bytes: not UTF-8
        write("g", "words")};
    const std::vector<Entry> entries = {
        textref::entryFromUtf8("\u00E9nd\r\n\u00C9"), // UTF-8 across a border
        textref::entryFromUtf8("D\r\n\u00E9t"),       // letter case across it
        textref::entryFromUtf8("word\r\nx\r\n"),      // over a short file
        textref::entryFromUtf8("x\r\n\r\nWORD"),      // over an empty one
        textref::entryFromUtf8("\r\nword"),           // whole words: "words" follows
        textref::entryFromUtf8("\u00E9\r\n\u00C9"),   // UTF-16 into 1252 past an unreadable file
        textref::entryFromUtf8(""),                   // every character of the joined text
        textref::entryFromUtf8("t")};
    for (const TextEncoding encoding : {kCp, kUtf8, kAuto})
        for (const bool ignoreCase : {false, true})
            for (const bool wholeWords : {false, true}) {
                const MatchOptions o{encoding, ignoreCase, wholeWords};
                RunOptions options{false, 2, false};
                options.match = o;
                CountRun single(files, entries, options);
                const Counts expected = single.totals();
                textref::Chars joined;
                for (const std::string& path : files) {
                    std::ifstream in(path, std::ios::binary);
                    if (!in)
                        continue;
                    const textref::Chars chars = textref::readFile(
                        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                        encoding);
                    textref::appendFile(joined, chars);
                }
                ASSERT_EQ(expected, textref::counts(entries, joined, o)) << describe(o);
                for (std::size_t cut1 = 0; cut1 <= files.size(); ++cut1)
                    for (std::size_t cut2 = cut1; cut2 <= files.size(); ++cut2) {
                        ShardJoin join(entries, o);
                        for (const auto& [from, to] : {std::pair{std::size_t(0), cut1}, std::pair{cut1, cut2},
                                                       std::pair{cut2, files.size()}}) {
                            CountRun run(std::vector<std::string>(files.begin() + long(from),
                                                                  files.begin() + long(to)),
                                         entries, options);
                            join.add(run.shardCounts());
                        }
                        ASSERT_EQ(join.result()->counts, expected)
                            << describe(o) << " cut after " << cut1 << " and " << cut2;
                    }
            }
    // Under auto, case folded, each crossing entry is found (and "\r\nword" once inside "e" too).
    CountRun run(files, entries, RunOptions{false, 2, false, {}, MatchOptions{kAuto, true, false}});
    EXPECT_EQ(run.totals(), (Counts{1, 1, 1, 1, 2, 1, 54, 4}));
}

// Whole words in UTF-8 matched as its bytes: beside an occurrence, characters outside ASCII that
// are not word characters (and bytes that begin none) look like letters byte by byte. Every block
// and segment border, and every file border of the joined text, falls once before, inside and
// after such characters on either side of the occurrences.
TEST_F(MatchOptionsTest, WholeWordsBesideCharactersOutsideAsciiAtEveryBorder)
{
    const std::vector<std::string> around = {" ",
                                             "_",
                                             "\xC3\xA9" /* e acute */,
                                             "\xE6\x97\xA5" /* CJK letter */,
                                             "\xF0\x9D\x90\x80" /* 4-byte letter */,
                                             "\xE2\x82\xAC" /* euro sign */,
                                             "\xC3\x97" /* times */,
                                             "\xC3\xB7" /* division */,
                                             "\xC5\xBF" /* long s */,
                                             "\xC2\xA0" /* no-break space */,
                                             "\xF0\x9F\x98\x80" /* emoji */,
                                             "\xCD\x85" /* combining mark */,
                                             "\x80",
                                             "\xC3",
                                             "\xE2\x82",
                                             "\xC3\xA9\xA9" /* invalid */};
    const std::vector<std::string> words = {
        "ab",           "b\xE2\x82\xAC", "\xC3\xA9", "ab\xE2\x80\x94", "\xE2\x80\x94x", "\xC3\xA9\r\nx",
        "x\r\n\xC2\xA0"};
    std::vector<Entry> entries;
    for (const std::string& w : words)
        entries.push_back(textref::entryFromUtf8(w));
    entries.push_back(textref::entryFromUtf8("\xE2\x82\xAC")); // no word character at all
    std::mt19937 rng(5);
    std::vector<std::string> files;
    textref::Chars joined;
    std::vector<Counts> expected;
    const MatchOptions o{kUtf8, false, true};
    // The last two files hold only Latin letters and the two signs among them, in long stretches:
    // the signs often, then seldom (stretches of several vector blocks without one).
    const std::vector<std::string> latin = {" ", "\xC3\xA9", "\xC3\x97", "\xC3\xB7", "\xC5\xBF"};
    for (int f = 0; f < 6; ++f) {
        // Each file begins and ends with an occurrence that crosses into the next, between signs.
        std::string bytes = "x\xE2\x82\xAC";
        for (int k = 0; k < (f == 2 ? 2 : f == 4 ? 600 : f == 5 ? 3000 : 60); ++k)
            bytes +=
                f == 5 ? (k % 2 ? words[rng() % 2 * 2] : latin[rng() % 300 == 0 ? 2 + rng() % 2 : rng() % 2])
                : f == 4 ? (k % 2 ? words[rng() % 2 * 2] : latin[rng() % latin.size()])
                : k % 2  ? words[rng() % words.size()]
                         : around[rng() % around.size()];
        bytes += "\xE2\x82\xAC\xC3\xA9";
        files.push_back(write(std::to_string(f), bytes));
        const textref::Chars chars = textref::readFile(bytes, kUtf8);
        expected.push_back(textref::counts(entries, chars, o));
        textref::appendFile(joined, chars);
    }
    const Counts total = textref::counts(entries, joined, o);
    ASSERT_NE(total, Counts(entries.size(), 0));
    // Small blocks cross every border; large ones let the vector look at Latin letters run.
    std::vector<std::size_t> blocks;
    for (std::size_t block = 1; block <= 40; ++block)
        blocks.push_back(block);
    blocks.insert(blocks.end(), {97, 256, 4096});
    for (const std::size_t block : blocks) {
        Tuning t;
        t.blockSize = block;
        t.segmentSize = block * (1 + block % 3);
        t.directMax = block % 2;
        RunOptions options{true, 1 + unsigned(block % 2), false, t};
        options.match = o;
        {
            CountRun run(files, entries, options);
            for (std::size_t f = 0; f < files.size(); ++f)
                ASSERT_EQ(run.take(f).counts, expected[f]) << "block " << block << " file " << f;
        }
        options.separate = false;
        CountRun run(files, entries, options);
        ASSERT_EQ(run.totals(), total) << "block " << block;
    }
    for (std::size_t cut = 0; cut <= files.size(); ++cut) {
        ShardJoin join(entries, o);
        RunOptions options{false, 1, false};
        options.match = o;
        for (const auto& [from, to] : {std::pair{std::size_t(0), cut}, std::pair{cut, files.size()}}) {
            CountRun run(std::vector<std::string>(files.begin() + long(from), files.begin() + long(to)),
                         entries, options);
            join.add(run.shardCounts());
        }
        ASSERT_EQ(join.result()->counts, total) << "cut after " << cut;
    }
}

// The vector look with which whole words in UTF-8 skip Latin letters: what it passes holds only
// ASCII and letters from C3 to C5 (not the two signs among them) and ends on a character
// boundary, less than one block before the first other character or byte, wherever that falls
// (a letter cut by a block's end included).
TEST_F(MatchOptionsTest, LatinLetterRunsStopBeforeTheFirstOtherCharacter)
{
    std::vector<VectorLevel> levels;
    if (cpuHasAvx2())
        levels.push_back(VectorLevel::Avx2);
    if (cpuHasAvx512Bw())
        levels.push_back(VectorLevel::Avx512);
    if (levels.empty())
        GTEST_SKIP() << "this processor has no vector look";
    const std::vector<std::string> letters = {"a", " ", "\xC3\xA9", "\xC3\x80", "\xC4\x81", "\xC5\xBF"};
    const std::vector<std::string> others = {"\xC3\x97" /* times */,
                                             "\xC3\xB7" /* division */,
                                             "\xC3" /* a lead cut short */,
                                             "\xC3\xC3\xA9",
                                             "\x80",
                                             "\xC2\xA0" /* no-break space */,
                                             "\xC6\x80",
                                             "\xE2\x82\xAC" /* euro sign */,
                                             "\xF0\x9F\x98\x80"};
    std::mt19937 rng(11);
    for (int round = 0; round < 6000; ++round) {
        // Letters, one other character at any place in the first blocks (none in some rounds),
        // letters again.
        std::string text;
        const std::size_t at = rng() % 300;
        while (text.size() < at)
            text += letters[rng() % letters.size()];
        if (round % 8 != 0)
            text += others[rng() % others.size()];
        const std::size_t size = 300 + rng() % 100;
        while (text.size() < size)
            text += letters[rng() % letters.size()];
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        // The whole text, and the text cut anywhere (a lead byte last in the data included).
        for (const std::size_t n : {text.size(), std::size_t(rng() % text.size())}) {
            std::vector<bool> boundary(n + 1, false);
            std::size_t longest = 0;
            for (;;) {
                boundary[longest] = true;
                if (longest < n && p[longest] < 0x80) {
                    ++longest;
                } else if (longest + 1 < n && p[longest] >= 0xC3 && p[longest] <= 0xC5 &&
                           (p[longest + 1] & 0xC0) == 0x80 &&
                           !(p[longest] == 0xC3 && (p[longest + 1] == 0x97 || p[longest + 1] == 0xB7))) {
                    longest += 2;
                } else {
                    break;
                }
            }
            for (const VectorLevel level : levels) {
                const std::size_t block = level == VectorLevel::Avx512 ? 64 : 32;
                const std::size_t got = latinLetters(p, n, level);
                const std::string what =
                    textref::describeBytes(text.substr(0, n)) + " vectors " + std::to_string(int(level));
                ASSERT_LE(got, longest) << what;
                ASSERT_TRUE(boundary[got]) << what;
                ASSERT_GE(got + 1, longest / block * block) << what;
            }
        }
    }
}

// Whole words over alphabets wide enough for rows of 32, 64 and 128 classes (the widths the
// walk takes as constants, and one it does not), long texts walked in interleaved parts, with one
// hit slot per walk or one for all: the counts are the reference's.
TEST_F(MatchOptionsTest, WholeWordsOverRowsOfEveryWidth)
{
    std::mt19937_64 rng(2112);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    for (const std::size_t wordSymbols : {std::size_t(12), std::size_t(40), std::size_t(62)}) {
        const std::string alphabet = letters.substr(0, wordSymbols) + " -.,";
        std::string text(20000, ' ');
        for (char& c : text)
            c = alphabet[pick(alphabet.size())];
        std::vector<Entry> entries;
        for (int k = 0; k < 300; ++k) {
            std::string word;
            for (std::size_t n = 1 + pick(4); n > 0; --n)
                word += alphabet[pick(alphabet.size())];
            entries.push_back(textref::entryFromUtf8(word));
        }
        for (const TextEncoding encoding : {kCp, kUtf8}) {
            const MatchOptions o{encoding, false, true};
            const Counts expected = textref::counts(entries, textref::readFile(text, encoding), o);
            for (const std::size_t slots : {std::size_t(0), Tuning{}.slotStatesMax}) {
                Tuning t;
                t.interleaveMin = 50;
                t.directMax = 1;
                t.slotStatesMax = slots;
                const EntrySet set(entries, t, o);
                ASSERT_EQ(countBytes(set, text), expected)
                    << describe(o) << " word symbols " << wordSymbols << " slots " << slots;
            }
        }
    }
}

// noteUtf8 looks at each file's first block, wherever the file is cut or read from: the first
// file in file order that looks like UTF-8 is always the one found.
TEST_F(MatchOptionsTest, FirstUtf8LookingFileIsFound)
{
    const std::vector<std::string> files = {write("ascii", "plain text"), write("latin", "caf\xE9 au lait"),
                                            write("utf8", "caf\xC3\xA9 " + std::string(200, 'x')),
                                            write("more", "\xE6\x97\xA5")};
    for (const std::uint64_t mapMin : {std::uint64_t(0), ~std::uint64_t(0)}) {
        for (const std::uint64_t segmentSize : {std::uint64_t(16), std::uint64_t(1) << 20}) {
            RunOptions options{true, 2, false};
            options.noteUtf8 = true;
            options.tuning.mapMin = mapMin;
            options.tuning.segmentSize = segmentSize;
            options.tuning.blockSize = 8;
            CountRun run(files, {textref::entryFromUtf8("caf\u00E9")}, options);
            EXPECT_FALSE(run.take(0).looksUtf8);
            EXPECT_FALSE(run.take(1).looksUtf8);
            EXPECT_TRUE(run.take(2).looksUtf8) << mapMin << ' ' << segmentSize;
            run.take(3);
        }
    }
}

// The vector validation of UTF-8 against the character decoder, on pieces that put every kind of
// error at every place of a 32- or 64-byte block and of the 128-byte steps that pass ASCII at
// once: overlong forms, surrogates, values past U+10FFFF, stray and missing continuation bytes,
// a sequence cut by the end.
TEST_F(MatchOptionsTest, Utf8ValidationAgreesWithTheDecoder)
{
    const std::vector<std::string> pieces = {"a",
                                             "é",
                                             "\xE2\x82\xAC",
                                             "\xF0\x9D\x90\x80",
                                             "\xF4\x8F\xBF\xBF",
                                             "\xEF\xBF\xBF",
                                             "\xED\x9F\xBF",
                                             "\x80",
                                             "\xC0\xAF",
                                             "\xC1\xBF",
                                             "\xE0\x80\x80",
                                             "\xE0\x9F\xBF",
                                             "\xED\xA0\x80",
                                             "\xF0\x8F\xBF\xBF",
                                             "\xF4\x90\x80\x80",
                                             "\xF5\x80\x80\x80",
                                             "\xFF",
                                             "\xC3",
                                             "\xE2\x82",
                                             "\xF0\x9D\x90",
                                             "\xBF\xBF"};
    std::mt19937_64 rng(32);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(std::uniform_int_distribution<std::size_t>(0, 300)(rng), 'x');
        const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 3)(rng);
        for (std::size_t k = 0; k < count; ++k)
            bytes.insert(std::uniform_int_distribution<std::size_t>(0, bytes.size())(rng),
                         pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)]);
        const textref::Chars chars = textref::decode(bytes, textref::Code::Utf8);
        bool valid = true;
        for (const textref::Char& c : chars)
            valid &= c.valid;
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        ASSERT_EQ(validUtf8(p, bytes.size()), valid) << textref::describeBytes(bytes);
        BufferSpan span;
        span.to = span.size = bytes.size();
        span.textEnd = true;
        const SymbolPiece piece = scanUtf8(p, span);
        ASSERT_EQ(piece.invalid, !valid);
        ASSERT_EQ(piece.chars, chars.size());
    }
    // A character cut by the very end of data that fills whole chunks, after ASCII or Latin
    // letters, where no padding follows it.
    for (const std::size_t length : {63, 64, 127, 128, 192, 256}) {
        for (const std::string filler : {"x", "\xC3\xA9"}) {
            std::string text;
            while (text.size() + filler.size() < length)
                text += filler;
            text.resize(length - 1, 'x');
            for (const auto& [last, valid] : {std::pair{"\xC3", false}, std::pair{"a", true}}) {
                const std::string bytes = text + last;
                EXPECT_EQ(validUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                          valid)
                    << textref::describeBytes(bytes);
            }
        }
    }
}

// Units a UTF-16 text of Latin, Greek or Cyrillic letters is made of, with what the vector decoding
// of sixteen units at a time must hand on to the one-unit path: a unit from U+0800, surrogate
// pairs, lone surrogates, folds to ASCII or past U+07FF, non-word characters, letters of two
// scripts in one chunk, long ASCII runs.
const std::u32string kUtf16Alphabet = U"aaaaeeeettttAE  __9-\u00E9\u00E9\u00E9\u00F6\u00C9\u00D6\u00D7\u00A0"
                                      U"\u00B5\u00DF\u0301\u0345\u017F\u023A\u03A3\u03C3\u03C2\u0416\u0436"
                                      U"\u05D0\u0663\u07FF\u0800\u20AC\u65E5\U0001D400";
// Text of one script: ASCII and the letters and signs of one run of 128 characters; or CJK with
// typographic punctuation.
const std::u32string kUtf16Scripts[] = {U"ae t_1\u00E9\u00F6\u00C9\u00D7\u00A0\u00B5\u00DF\u00FF",
                                        U"ae t_1\u0391\u03A3\u03C3\u03C2\u03AC\u037E\u0386",
                                        U"ae t_1\u0416\u0436\u0401\u0451\u0400\u042F",
                                        U"ae t_1\u00E9\u65E5\u672C\u3002\u2019\u2014\uFFFD"};

// A random UTF-16 text of those units, sometimes with a lone surrogate or a last odd byte.
std::string randomUtf16(std::mt19937_64& rng, std::size_t maxUnits, bool little, std::u32string& chars)
{
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    chars.clear();
    const std::size_t n = pick(maxUnits + 1);
    const std::size_t kind = pick(6); // 0-3: one script, 4: ASCII runs, 5: anything
    while (chars.size() < n) {
        if (kind == 4 && pick(4) == 0)
            chars.append(pick(70), U"abc "[pick(4)]);
        else if (kind < 4 && pick(40) != 0)
            chars.push_back(kUtf16Scripts[kind][pick(kUtf16Scripts[kind].size())]);
        else
            chars.push_back(kUtf16Alphabet[pick(kUtf16Alphabet.size())]);
    }
    std::string bytes = utf16(chars, little);
    for (std::size_t k = pick(3); k > 0; --k) // lone surrogates, high or low, anywhere
        bytes.insert(2 * pick(bytes.size() / 2 + 1),
                     pick(2) ? (little ? std::string("\x00\xDC", 2) : std::string("\xDC\x00", 2))
                             : (little ? std::string("\x3D\xD8", 2) : std::string("\xD8\x3D", 2)));
    if (pick(4) == 0)
        bytes += 'x';
    return bytes;
}

// The symbols of UTF-16 text, written many units at a time where they allow (with every width of
// vector the processor has), against the reference decoding written one character at a time, for
// every rule, both byte orders and buffers that begin and end anywhere.
TEST_F(MatchOptionsTest, Utf16SymbolsAgreeWithTheDecoder)
{
    std::mt19937_64 rng(std::getenv("SEED") ? std::stoull(std::getenv("SEED")) : 1616);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    std::string out;
    for (int round = 0; round < 4000; ++round) {
        const bool little = round % 2 == 0;
        const SymbolRules rules{little ? Decoding::Utf16LE : Decoding::Utf16BE, round / 2 % 2 == 1,
                                round / 4 % 2 == 1};
        std::u32string chars;
        const std::string bytes = randomUtf16(rng, 200, little, chars);
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        BufferSpan span;
        span.size = bytes.size();
        span.textStart = pick(2) == 0;
        span.textEnd = pick(2) == 0;
        span.from = 2 * pick(bytes.size() / 2 + 1);
        span.to = span.textEnd ? bytes.size() : span.from + 2 * pick((bytes.size() - span.from) / 2 + 1);
        span.lineEnd = span.textEnd && pick(2) == 0;
        const std::size_t limit = span.textEnd ? span.to : span.size;

        // The reference: decoded from the first character boundary, each character's symbols;
        // those before `from` are context, those from `to` on are left out.
        std::size_t start = 0;
        const unsigned first =
            bytes.size() >= 2 ? (little ? data[0] | data[1] << 8 : data[0] << 8 | data[1]) : 0;
        if (!span.textStart && span.from >= 2 && first >= 0xDC00 && first <= 0xDFFF)
            start = 2;
        const textref::Code code = little ? textref::Code::Utf16LE : textref::Code::Utf16BE;
        std::string expected;
        SymbolPiece want;
        std::size_t at = start;
        for (const textref::Char& c : textref::decode(bytes.substr(start, limit - start), code)) {
            if (at >= span.to)
                break;
            // ASCII letters are left to the byte classes; K (Kelvin) and long s fold to them.
            const char32_t f = c.valid && rules.fold && c.value >= 0x80 ? text::foldCase(c.value) : c.value;
            if (!c.valid) {
                expected += char(kInvalidSymbol);
            } else if (f < 0x80) {
                expected += char(f);
            } else {
                const char tag = char(text::isWordChar(f) ? kWordTag : kNonWordTag);
                if (rules.tags)
                    expected += tag;
                text::appendUtf8(expected, f);
                if (rules.tags)
                    expected += tag;
            }
            if (at < span.from) {
                want.warm = expected.size();
            } else {
                ++want.chars;
                want.invalid |= !c.valid;
            }
            at += !c.valid && at + 2 > limit ? 1 : !c.valid || c.value < 0x10000 ? 2 : 4;
        }
        if (span.lineEnd)
            expected += "\r\n";

        const VectorLevel widest = vectorLimit().load();
        for (const VectorLevel level : {VectorLevel::None, VectorLevel::Avx2, VectorLevel::Avx512}) {
            if (level > widest)
                break;
            limitVectors(level);
            const SymbolPiece got = toSymbols(rules, data, span, out);
            limitVectors(widest);
            const std::string what = textref::describeBytes(bytes) + " from " + std::to_string(span.from) +
                                     " to " + std::to_string(span.to) + " round " + std::to_string(round) +
                                     " vectors " + std::to_string(int(level));
            ASSERT_EQ(std::string(out.data(), got.length), expected) << what;
            ASSERT_EQ(got.warm, want.warm) << what;
            ASSERT_EQ(got.chars, want.chars) << what;
            ASSERT_EQ(got.invalid, want.invalid) << what;
        }
    }
}

// UTF-16 files of those units through whole runs, every option, blocks and segments cut at
// every kind of place (inside a unit, a pair, a chunk of sixteen units): the counts are the
// reference's.
TEST_F(MatchOptionsTest, Utf16TextMatchesReferenceAcrossBorders)
{
    std::mt19937_64 rng(std::getenv("SEED") ? std::stoull(std::getenv("SEED")) : 1617);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    int round = 0;
    for (const bool ignoreCase : {false, true}) {
        for (const bool wholeWords : {false, true}) {
            const MatchOptions o{kAuto, ignoreCase, wholeWords};
            for (int r = 0; r < 24; ++r, ++round) {
                Tuning t;
                t.blockSize = r % 3 == 0 ? 1 + pick(24) : r % 3 == 1 ? 30 + pick(100) : 4096;
                t.segmentSize = r % 2 ? t.blockSize * (1 + pick(3)) + pick(2) : 1 << 20;
                t.directMax = r % 2;
                t.mapMin = r % 4 == 1 ? std::uint64_t(1) << 40 : pick(300);
                std::vector<std::string> files;
                std::vector<std::u32string> texts;
                std::vector<Counts> expected;
                textref::Chars joined;
                std::vector<std::string> contents;
                for (std::size_t f = 0, n = 1 + pick(3); f < n; ++f) {
                    const bool little = pick(2) == 0;
                    std::u32string chars;
                    contents.push_back((little ? "\xFF\xFE" : "\xFE\xFF") +
                                       randomUtf16(rng, 600, little, chars));
                    texts.push_back(chars);
                }
                // Entries taken from the texts, so that they occur, and a few of the units alone.
                std::vector<Entry> entries;
                for (std::size_t k = 0, n = r % 3 == 0 ? 1 : 2 + pick(6); k < n; ++k) {
                    const std::u32string& from = texts[k % texts.size()];
                    std::u32string piece = U"\u00E9";
                    if (pick(4) != 0 && !from.empty()) {
                        const std::size_t at = pick(from.size());
                        piece = from.substr(at, 1 + pick(std::min<std::size_t>(5, from.size() - at)));
                    } else if (pick(2) == 0) {
                        piece = std::u32string(1, kUtf16Alphabet[pick(kUtf16Alphabet.size())]);
                    }
                    entries.push_back(textref::entryFromUtf8(utf8(piece)));
                }
                for (std::size_t f = 0; f < contents.size(); ++f) {
                    files.push_back(write(std::to_string(round) + "-" + std::to_string(f), contents[f]));
                    const textref::Chars chars = textref::readFile(contents[f], kAuto);
                    expected.push_back(textref::counts(entries, chars, o));
                    textref::appendFile(joined, chars);
                }
                RunOptions options{true, 1 + unsigned(round % 2), false, t};
                options.match = o;
                {
                    CountRun run(files, entries, options);
                    for (std::size_t f = 0; f < files.size(); ++f)
                        ASSERT_EQ(run.take(f).counts, expected[f])
                            << describe(o) << " round " << round << " file " << f << ' '
                            << textref::describeBytes(contents[f]);
                }
                options.separate = false;
                CountRun run(files, entries, options);
                ASSERT_EQ(run.totals(), textref::counts(entries, joined, o))
                    << describe(o) << " round " << round;
            }
        }
    }
}

// Automatic takes a file without a mark for UTF-8 until a byte says otherwise: what was counted
// as UTF-8 before that byte (in the same block, earlier blocks, or other segments, counted by
// other workers) must be counted again as Windows-1252, and nothing else. The byte lies early,
// late, past a long stretch of ASCII, at a segment border, or nowhere.
TEST_F(MatchOptionsTest, AutomaticCountsAgainWhatItTookForUtf8)
{
    const std::string utf8Words = "caf\xC3\xA9 na\xC3\xAFve the theme \xC3\xA9t\xC3\xA9 \xC3\xBF_x ";
    const std::string cpWords = "caf\xE9 CAF\xC9 the \xE9t\xE9 \xFF_x ";
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int k = 0; k < n; ++k)
            out += s;
        return out;
    };
    const std::string ascii = times("the theme other_the ", 20);
    std::vector<std::pair<const char*, std::string>> files = {
        {"valid", times(utf8Words, 30)},
        {"invalid at the end", times(utf8Words, 30) + "\xE9"},
        {"invalid late", times(utf8Words, 25) + cpWords + times(utf8Words, 4)},
        {"invalid first", cpWords + times(utf8Words, 30)},
        {"ascii, then 1252", ascii + times(cpWords, 10)},
        {"ascii, then UTF-8, then 1252", ascii + times(utf8Words, 10) + times(cpWords, 10)},
        {"a cut lead byte", times(utf8Words, 12) + "\xC3" + ascii},
        {"ascii only", ascii},
        {"short", "caf\xC3\xA9 "}, // last: the run cuts its last file differently
    };
    std::vector<Entry> entries;
    for (const char* e :
         {"caf\xC3\xA9", "the", "\xC3\xA9t\xC3\xA9", "\xC3\xBF", "x", "e t", "", "the\r\ncaf\xC3\xA9"})
        entries.push_back(textref::entryFromUtf8(e));
    std::vector<std::string> paths;
    for (auto& [name, bytes] : files) {
        bytes += "the"; // an occurrence that only the text's end lets count as a whole word
        paths.push_back(write(name, bytes));
    }
    for (const MatchOptions& o : {MatchOptions{kAuto}, MatchOptions{kAuto, true},
                                  MatchOptions{kAuto, false, true}, MatchOptions{kAuto, true, true}}) {
        std::vector<Counts> expected;
        textref::Chars joined;
        for (const auto& [name, bytes] : files) {
            const textref::Chars chars = textref::readFile(bytes, kAuto);
            expected.push_back(textref::counts(entries, chars, o));
            textref::appendFile(joined, chars);
        }
        const Counts total = textref::counts(entries, joined, o);
        for (const std::size_t block : {std::size_t(7), std::size_t(64), std::size_t(1000)}) {
            for (const std::uint64_t segment :
                 {std::uint64_t(50), std::uint64_t(333), std::uint64_t(1) << 20}) {
                Tuning t;
                t.blockSize = block;
                t.segmentSize = segment;
                t.mapMin = block == 64 ? std::uint64_t(1) << 40 : 100; // read, or mapped
                t.interleaveMin = 1 + segment % 3;                     // blocks walked and checked in parts
                RunOptions options{true, 1 + unsigned(segment % 2), false, t};
                options.match = o;
                {
                    CountRun run(paths, entries, options);
                    for (std::size_t f = 0; f < files.size(); ++f)
                        ASSERT_EQ(run.take(f).counts, expected[f])
                            << describe(o) << " " << files[f].first << " block " << block << " segment "
                            << segment;
                }
                // One count: the files' first and last characters meet across their borders.
                options.separate = false;
                CountRun run(paths, entries, options);
                ASSERT_EQ(run.totals(), total) << describe(o) << " block " << block << " segment " << segment;
            }
        }
        // Segments of every length about the least there is: a file's last one may hold only a
        // few bytes, and its tail must reach into the segment before.
        for (std::uint64_t segment = 1; segment < 160; ++segment) {
            Tuning t;
            t.blockSize = 64;
            t.segmentSize = segment;
            RunOptions options{false, 2, false, t};
            options.match = o;
            CountRun run(paths, entries, options);
            ASSERT_EQ(run.totals(), total) << describe(o) << " segment " << segment;
        }
    }
}

// Random texts in every encoding, with the faults that matter: accented and non-Latin letters,
// mixed case, folds that change length, invalid UTF-8, marks, lone surrogates, odd UTF-16 byte
// counts, entries at word borders and overlapping; blocks, segments and interleaved walks cut
// small so that every border is crossed.
TEST_F(MatchOptionsTest, MatchesReferenceOnRandomTexts)
{
    const std::u32string alphabet =
        U"aAbBsSkK_1 -\r\né\u00C9\u00DF\u1E9E\u03C3\u03C2\u03A3\u00B5\u03BC\u00FF\u0178\u20AC\u65E5\U0001D400"
        U"\u023A\u2C65\u0663\u0130\u0131\u0345\u03B9\u212A\u017F";
    const std::string bytes1252 = "aAbsSkK_1 -\r\n\xE9\xC9\xDF\xB5\xFF\x9F\x80\x8A\x9A\xC3\xA9\xA0";
    const std::vector<std::string> junk = {
        "\x80", "\xC3", "\xFF", "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"};
    std::mt19937_64 rng(std::getenv("SEED") ? std::stoull(std::getenv("SEED")) : 1207);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    auto randomChars = [&](std::size_t maxLength) {
        std::u32string s(pick(maxLength + 1), U'a');
        for (char32_t& c : s)
            c = alphabet[pick(alphabet.size())];
        return s;
    };
    // A file in one of the forms a run may meet.
    auto randomFile = [&](std::size_t maxLength, std::u32string& chars) {
        chars = randomChars(maxLength);
        std::string bytes;
        switch (pick(7)) {
        case 0: // Windows-1252 bytes, some of which look like UTF-8
            bytes.resize(chars.size());
            for (char& b : bytes)
                b = bytes1252[pick(bytes1252.size())];
            return bytes;
        case 1: // UTF-8 with invalid bytes here and there
            for (const char32_t c : chars) {
                text::appendUtf8(bytes, c);
                if (pick(8) == 0)
                    bytes += junk[pick(junk.size())];
            }
            return bytes;
        case 2:
            return "\xEF\xBB\xBF" + utf8(chars);
        case 3:
        case 4: {
            const bool little = pick(2) == 0;
            bytes = (little ? "\xFF\xFE" : "\xFE\xFF") + utf16(chars, little);
            if (pick(3) == 0) // a lone surrogate
                bytes.insert(2 + 2 * pick(chars.size() + 1),
                             little ? std::string("\x00\xDC", 2) : "\xD8\x01");
            if (pick(3) == 0) // an odd byte count
                bytes += 'x';
            return bytes;
        }
        default:
            return utf8(chars);
        }
    };

    int round = 0;
    for (const TextEncoding encoding : {kCp, kUtf8, kAuto}) {
        for (const bool ignoreCase : {false, true}) {
            for (const bool wholeWords : {false, true}) {
                const MatchOptions o{encoding, ignoreCase, wholeWords};
                for (int r = 0; r < (std::getenv("ROUNDS") ? std::stoi(std::getenv("ROUNDS")) : 40);
                     ++r, ++round) {
                    // Small blocks and segments cross every border; a large block lets the
                    // interleaved walks share a file.
                    Tuning t;
                    t.blockSize = round % 4 == 0 ? 1 + pick(3000) : 1 + pick(24);
                    t.segmentSize = round % 4 == 0 ? 1 + pick(4000) : 1 + pick(120);
                    t.interleaveMin = 1 + pick(4);
                    t.directMax = round % 2 ? 1 : 0;
                    chooseLayout(t, round, rng);
                    if (round % 5 == 0) // long walks cut in several
                        t.walkMax = std::size_t(1 + round % 7);
                    t.mapMin = round % 3 == 1 ? std::uint64_t(1) << 40 : pick(300); // read, or mapped
                    if (round % 5 == 2) // Automatic: one set for both readings, as for huge entry lists
                        t.guessStatesMax = 0;

                    std::vector<std::string> files;
                    std::vector<std::u32string> texts;
                    textref::Chars joined;
                    std::vector<Counts> expected;
                    const std::size_t fileCount = pick(6);
                    for (std::size_t f = 0; f < fileCount; ++f) {
                        std::u32string chars;
                        const std::string bytes = randomFile(f % 3 == 0 ? 400 : 12, chars);
                        texts.push_back(chars);
                        files.push_back(write(std::to_string(round) + "-" + std::to_string(f), bytes));
                    }
                    // Entries: random, pieces of the texts, duplicates, the empty one, one without
                    // any form.
                    std::vector<Entry> entries;
                    const std::size_t entryCount = round % 3 == 0 ? 1 : 1 + pick(8);
                    for (std::size_t k = 0; k < entryCount; ++k) {
                        const std::size_t roll = pick(12);
                        if (roll == 0 && !entries.empty()) {
                            entries.push_back(entries[pick(entries.size())]);
                        } else if (roll == 1) {
                            entries.push_back(Entry{});
                        } else if (roll == 2) {
                            entries.push_back(Entry{"a", false});
                        } else if (roll < 7 && !texts.empty() && !texts[k % texts.size()].empty()) {
                            const std::u32string& from = texts[k % texts.size()];
                            const std::size_t at = pick(from.size());
                            entries.push_back(textref::entryFromUtf8(
                                utf8(from.substr(at, 1 + pick(std::min<std::size_t>(6, from.size() - at))))));
                        } else {
                            std::u32string chars = randomChars(5);
                            if (chars.empty())
                                chars.push_back(U'a');
                            entries.push_back(textref::entryFromUtf8(utf8(chars)));
                        }
                    }
                    for (const std::string& path : files) {
                        std::ifstream in(path, std::ios::binary);
                        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                                std::istreambuf_iterator<char>());
                        const textref::Chars chars = textref::readFile(bytes, encoding);
                        expected.push_back(textref::counts(entries, chars, o));
                        textref::appendFile(joined, chars);
                    }
                    const unsigned threads = 1 + unsigned(round % 3);
                    RunOptions options{true, threads, false, t};
                    options.match = o;
                    {
                        CountRun run(files, entries, options);
                        for (std::size_t f = 0; f < files.size(); ++f) {
                            const Counts got = run.take(f).counts;
                            ASSERT_EQ(got, expected[f]) << describe(o) << " round " << round << " file " << f;
                        }
                    }
                    options.separate = false;
                    const Counts total = textref::counts(entries, joined, o);
                    {
                        CountRun run(files, entries, options);
                        ASSERT_EQ(run.totals(), total) << describe(o) << " round " << round;
                    }
                    // The same files cut into shards (some empty), each run alone and joined in
                    // order; and the shards joined in two groups first, then the groups.
                    // Each shard takes the next files in order, as a list is cut for machines.
                    std::vector<std::vector<std::string>> shards(1 + pick(4));
                    std::size_t shard = 0;
                    for (const std::string& path : files) {
                        while (shard + 1 < shards.size() && pick(2) == 0)
                            ++shard;
                        shards[shard].push_back(path);
                    }
                    ShardJoin all(entries, o);
                    ShardJoin front(entries, o), back(entries, o);
                    const std::size_t half = pick(shards.size() + 1);
                    for (std::size_t k = 0; k < shards.size(); ++k) {
                        CountRun run(shards[k], entries, options);
                        const ShardCounts shard = run.shardCounts();
                        all.add(shard);
                        (k < half ? front : back).add(shard);
                    }
                    ASSERT_EQ(all.result()->counts, total)
                        << describe(o) << " round " << round << " in shards";
                    ShardJoin groups(entries, o);
                    groups.add(*front.result());
                    groups.add(*back.result());
                    ASSERT_EQ(groups.result()->counts, total)
                        << describe(o) << " round " << round << " in groups";
                }
            }
        }
    }
}

} // namespace
} // namespace tallyfold
