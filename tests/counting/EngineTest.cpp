#include "counting/EngineInternal.h"
#include "counting/Tuning.h"

#include "Oracle.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tallyfold {
namespace {

std::vector<Entry> randomEntries(std::mt19937_64& rng, std::string_view alphabet, std::size_t count,
                                 std::size_t maxLength)
{
    std::vector<Entry> entries;
    for (std::size_t k = 0; k < count; ++k) {
        const unsigned roll = std::uniform_int_distribution<unsigned>(0, 9)(rng);
        if (roll == 0 && !entries.empty())
            entries.push_back(
                entries[std::uniform_int_distribution<std::size_t>(0, entries.size() - 1)(rng)]);
        else if (roll == 1)
            entries.push_back(Entry{"", true});
        else if (roll == 2)
            entries.push_back(Entry{randomText(rng, alphabet, maxLength).append("a"), false});
        else
            entries.push_back(Entry{randomText(rng, alphabet, maxLength - 1).append(1, alphabet[0]), true});
    }
    return entries;
}

// Each case passes its own Tuning to the EntrySet it builds, so none outlives its test.
class EngineTest : public ::testing::Test
{
};

TEST_F(EngineTest, ReferenceCountFollowsTheRules)
{
    struct Case
    {
        std::string text, entry;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"aaaa", "aa", 3}, // overlapping
        {"", "", 0},       // empty text counts nothing, even for the empty entry
        {"", "a", 0},
        {"abc", "", 4},        // empty entry: length + 1
        {"The the", "the", 1}, // case-sensitive
        {"ab", "abc", 0},      // longer than the text
        {std::string("a\0a\0a", 5), std::string("a\0a", 3), 2},
        {"\xe9\xe9\xe9", "\xe9\xe9", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountMatches(c.text, c.entry), c.expected) << '"' << c.text << "\" / \"" << c.entry << '"';
}

TEST_F(EngineTest, NestedDuplicatedEmptyAndUnrepresentableEntries)
{
    std::vector<Entry> entries = entriesOf({"he", "the", "there", "here", "the", "", "e"});
    entries.push_back(Entry{"the", false});
    const EntrySet set(entries);
    EXPECT_EQ(countBytes(set, "there where the hero went"), (Counts{4, 2, 1, 2, 2, 26, 7, 0}));
    EXPECT_EQ(countBytes(set, ""), (Counts{0, 0, 0, 0, 0, 0, 0, 0}));
}

// Every path of the engine (one pattern through the vector filter, many through the automaton,
// short pieces matched directly, long ones through per-state hits and interleaved walks) must give
// the reference counts.
TEST_F(EngineTest, MatchesReferenceOnRandomTexts)
{
    const std::string_view alphabets[] = {"ab", "ab\r\n", std::string_view("a\0\xff", 3)};
    std::mt19937_64 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        Tuning t;
        t.interleaveMin = std::uniform_int_distribution<std::size_t>(1, 8)(rng);
        t.directMax = round % 2 ? 1 : 1000000; // hits or direct
        chooseLayout(t, round, rng);
        if (round % 5 == 0) // long walks cut in several
            t.walkMax = std::size_t(1 + round % 7);
        const std::string_view alphabet = alphabets[round % 3];
        const std::size_t count = round % 4 == 0 ? 1 : std::uniform_int_distribution<std::size_t>(1, 12)(rng);
        const std::vector<Entry> entries = randomEntries(rng, alphabet, count, 6);
        const std::string text = randomText(rng, alphabet, round % 10 == 0 ? 700 : 80);
        const EntrySet set(entries, t);
        ASSERT_EQ(countBytes(set, text), oracle(entries, text)) << "round " << round;
    }
}

// Long texts put the vector filter's main loop and its tail to work.
TEST_F(EngineTest, SinglePatternOnLongTexts)
{
    std::mt19937_64 rng(7);
    for (const std::string& pattern : std::vector<std::string>{
             "a", "\xff", "ab", std::string("a\0b", 3), "abab", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"}) {
        for (int round = 0; round < 20; ++round) {
            std::string text = randomText(rng, std::string_view("ab\0\xff", 4), 2000);
            ASSERT_EQ(countPattern(text, pattern), CountMatches(text, pattern)) << round;
        }
    }
    EXPECT_EQ(countPattern(std::string(1000, 'a'), "aa"), 999u);
}

// Pieces fed with their context must count each occurrence once, wherever the cuts fall.
TEST_F(EngineTest, PiecesWithContextCountEachOccurrenceOnce)
{
    std::mt19937_64 rng(99);
    for (int round = 0; round < 2000; ++round) {
        Tuning t;
        t.interleaveMin = 1;
        t.directMax = round % 2 ? 1 : 1000000;
        chooseLayout(t, round, rng);
        const std::vector<Entry> entries = randomEntries(rng, "ab", round % 3 == 0 ? 1 : 6, 5);
        const std::string text = randomText(rng, "ab", 120);
        const EntrySet set(entries, t);
        Counter counter(set);
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t len = std::uniform_int_distribution<std::size_t>(1, 9)(rng);
            const std::size_t end = std::min(text.size(), at + len);
            const std::size_t warm = std::min(at, set.overlap());
            counter.feed(text.data() + at - warm, end - at + warm, warm);
            at = end;
        }
        Counts perPattern(set.patternCount(), 0);
        counter.flushInto(perPattern);
        ASSERT_EQ(set.entryCounts(perPattern, text.size()), oracle(entries, text)) << "round " << round;
    }
}

TEST_F(EngineTest, CrossingCountsOnlyMatchesSpanningTheBorder)
{
    std::mt19937_64 rng(5);
    for (int round = 0; round < 2000; ++round) {
        const std::vector<Entry> entries = randomEntries(rng, "ab\n", round % 3 == 0 ? 1 : 5, 5);
        const EntrySet set(entries);
        const std::string left = randomText(rng, "ab\n", set.overlap());
        const std::string right = randomText(rng, "ab\n", set.overlap());
        Counter counter(set);
        const std::string both = left + right;
        counter.feedCrossing(both.data(), both.size(), left.size());
        Counts perPattern(set.patternCount(), 0);
        counter.flushInto(perPattern);
        const Counts crossing = set.entryCounts(perPattern, 0);
        for (std::size_t k = 0; k < entries.size(); ++k) {
            if (!entries[k].representable || entries[k].bytes.empty())
                continue;
            const std::uint64_t expected = CountMatches(both, entries[k].bytes) -
                                           CountMatches(left, entries[k].bytes) -
                                           CountMatches(right, entries[k].bytes);
            ASSERT_EQ(crossing[k], expected) << "round " << round << " entry " << k;
        }
    }
}

// Many entries over a small alphabet on a long text: rows in insertion order, rows fetched ahead,
// hits through the log, 16-bit rows with few states and with nearly as many as they can hold, in
// every layout of the table, built on one thread or two.
TEST_F(EngineTest, ManyEntriesOnLongTextsInEveryLayout)
{
    std::mt19937_64 rng(31);
    std::string body(30000, ' ');
    for (char& c : body)
        c = "abcde"[std::uniform_int_distribution<int>(0, 4)(rng)];
    // About 700, 7,800 and 13,000 states: 16-bit rows of premultiplied ids hold up to 8,191 of them
    // here (eight columns), rows of state numbers all three.
    for (const auto& [entryCount, maxLength] :
         {std::pair{400, 7}, std::pair{2200, 13}, std::pair{4000, 13}}) {
        std::vector<Entry> entries;
        for (int k = 0; k < entryCount; ++k)
            entries.push_back(Entry{randomText(rng, "abcd", std::size_t(maxLength)).append("a"), true});
        const Counts expected = oracle(entries, body);
        struct Layout
        {
            std::size_t denseBytes, hotBytes, slotStatesMax;
            bool narrow, ids;
        };
        const std::size_t dense = Tuning{}.denseBytes;
        for (const Layout& l : {Layout{dense, 0, 0, true, true}, Layout{dense, 4096, 0, true, true},
                                Layout{dense, 0, 1000000, false, true}, Layout{dense, 0, 1000000, true, true},
                                Layout{dense, 4096, 1000000, true, false}, Layout{1000, 0, 0, true, true}}) {
            Tuning t;
            t.denseBytes = l.denseBytes;
            t.hotBytes = l.hotBytes;
            t.slotStatesMax = l.slotStatesMax;
            t.narrowRows = l.narrow;
            t.narrowIds = l.ids;
            t.interleaveMin = 7;
            t.directMax = 1;
            for (const bool shared : {false, true}) {
                t.sharedBuildMin = shared ? 0 : ~std::size_t(0); // built on two threads, or on one
                const EntrySet set(entries, t);
                ASSERT_EQ(countBytes(set, body), expected)
                    << entryCount << ' ' << set.stateCount() << ' ' << l.denseBytes << ' ' << l.hotBytes
                    << ' ' << l.slotStatesMax << ' ' << l.narrow << ' ' << l.ids << ' ' << shared;
            }
        }
    }
}

// 16-bit rows of state numbers in every width (8, 32, 64 and 128 classes: the walk takes two of
// them as constants), and of premultiplied ids where those fit.
TEST_F(EngineTest, SixteenBitRowsOfEveryWidth)
{
    std::mt19937_64 rng(4242);
    for (const std::size_t letters : {std::size_t(5), std::size_t(20), std::size_t(40), std::size_t(90)}) {
        std::string alphabet;
        for (std::size_t k = 0; k < letters; ++k)
            alphabet.push_back(char(' ' + k));
        std::string body(30000, ' ');
        for (char& c : body)
            c = alphabet[std::uniform_int_distribution<std::size_t>(0, letters - 1)(rng)];
        std::vector<Entry> entries;
        for (int k = 0; k < 600; ++k)
            entries.push_back(Entry{randomText(rng, alphabet, 4).append(1, alphabet[0]), true});
        const Counts expected = oracle(entries, body);
        for (const bool ids : {true, false}) {
            Tuning t;
            t.narrowIds = ids;
            t.interleaveMin = 7;
            t.directMax = 1;
            const EntrySet set(entries, t);
            ASSERT_EQ(countBytes(set, body), expected) << letters << ' ' << ids << ' ' << set.stateCount();
        }
    }
}

// A large automaton's flush looks only at the states a short piece reached, and at every state
// after a long one: flushes after pieces of all lengths, and several walks between flushes.
TEST_F(EngineTest, LargeAutomatonFlushedAfterPiecesOfEveryLength)
{
    std::mt19937_64 rng(77);
    std::string body(40000, ' ');
    for (char& c : body)
        c = "abcde"[std::uniform_int_distribution<int>(0, 4)(rng)];
    std::vector<Entry> entries;
    for (int k = 0; k < 4000; ++k)
        entries.push_back(Entry{randomText(rng, "abcd", 13).append("a"), true});
    Tuning t;
    t.slotStatesMax = 0; // one hit slot per state, as automata too large for the caches
    t.narrowRows = false;
    t.deepPartMin = 16;
    const EntrySet set(entries, t);
    Counter counter(set);
    Counts perPattern(set.patternCount(), 0);
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t len = std::uniform_int_distribution<std::size_t>(1, 8)(rng) == 1
                                    ? std::uniform_int_distribution<std::size_t>(2000, 9000)(rng)
                                    : std::uniform_int_distribution<std::size_t>(1, 600)(rng);
        const std::size_t end = std::min(body.size(), at + len);
        const std::size_t warm = std::min(at, set.overlap());
        counter.feed(body.data() + at - warm, end - at + warm, warm);
        if (rng() % 3 == 0)
            counter.flushInto(perPattern);
        at = end;
    }
    counter.flushInto(perPattern);
    EXPECT_EQ(set.entryCounts(perPattern, body.size()), oracle(entries, body)) << set.stateCount();
}

TEST_F(EngineTest, ManyEntries)
{
    std::vector<std::string> words;
    for (unsigned k = 0; k < 40000; ++k)
        words.push_back(std::string("w").append(std::to_string(k)).append(";"));
    const EntrySet set(entriesOf(words));
    const std::string text = "w0;w1;w39999;w40000;w123;w123;";
    const Counts counts = countBytes(set, text);
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[1], 1u);
    EXPECT_EQ(counts[39999], 1u);
    EXPECT_EQ(counts[123], 2u);
    EXPECT_EQ(counts[4000], 0u);
}

} // namespace
} // namespace tallyfold
