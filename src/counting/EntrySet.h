#pragma once

#include "counting/CountRun.h"
#include "counting/MatchOptions.h"
#include "counting/TextSymbols.h"
#include "counting/Tuning.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tallyfold {

// The engine's contract: entries compiled once, counted by CountRun. Its working parts (the
// thread's Counter, the tables, the reference count the tests compare with) are in
// counting/EngineInternal.h, for the counting code, its tests and its benchmark only.

// How a file's bytes were read, which decides the form of the entries its counts belong to.
enum Reading : std::uint8_t { kRead1252 = 0, kReadUnicode = 1 };

// The entries compiled once into a read-only matcher that any number of threads share.
// Equal entries are counted once and share the result; the empty entry and entries that cannot
// be represented are settled arithmetically and never reach the matcher.
//
// The matcher reads symbols: in Windows-1252 the file's bytes themselves (letter case folded
// through byte classes); otherwise UTF-8 (the bytes of UTF-8 files matched as they are, other text
// decoded and written as UTF-8, characters outside ASCII folded, or tagged as word or non-word
// characters for whole words). Whole words for a single pattern are checked around each
// occurrence; several patterns go through an automaton that knows the symbols on either side.
class EntrySet
{
public:
    explicit EntrySet(const std::vector<Entry>& entries, const Tuning& tuning = {},
                      const MatchOptions& match = {});
    ~EntrySet();
    EntrySet(const EntrySet&) = delete;
    EntrySet& operator=(const EntrySet&) = delete;

    const MatchOptions& match() const { return m_match; }
    std::size_t entryCount() const { return m_entryPattern[0].size(); }
    // Distinct non-empty representable entries ("patterns"), or with letter case ignored in UTF-8,
    // their spellings: the counts the matcher gives.
    std::size_t patternCount() const { return m_patterns.size(); }
    // Length of the longest pattern in symbols (0 when there is none).
    std::size_t longest() const { return m_longest; }
    // Symbols of context a piece needs before it so that no occurrence ending in it is missed.
    std::size_t overlap() const;
    // Automaton size, for the benchmark's report.
    std::size_t stateCount() const;

    // True when the matcher reads UTF-8 symbols; false: Windows-1252 bytes.
    bool readsUtf8() const { return m_utf8; }
    // With letter case ignored in UTF-8: every spelling of each entry is a pattern, so UTF-8 text
    // is matched as its bytes, not decoded and folded.
    bool spellsCase() const { return m_spelled; }
    // Both forms of every entry are patterns, for Automatic without whole words (and with letter
    // case ignored, both forms' spellings): a file's bytes are matched as they are and its reading
    // picks the counts at the end.
    bool bothForms() const { return m_bothForms; }
    // The rules for text that is decoded into symbols. With spellings, decoded text is matched
    // unfolded, as UTF-8 text is: some spelling meets every way a character is written.
    SymbolRules rules(Decoding decoding) const
    {
        return SymbolRules{decoding, m_match.ignoreCase && !m_spelled, m_tags};
    }
    // True when an empty entry needs the number of characters of each text.
    bool needsChars() const { return m_hasEmpty; }
    // True when both forms of every entry are one pattern and no entry is empty: then a file's
    // reading changes no count, and need not be found out.
    bool readingsAgree() const { return m_readingsAgree; }

    // Per-entry counts from per-pattern counts over a text of textLength characters read as `reading`.
    std::vector<std::uint64_t> entryCounts(const std::vector<std::uint64_t>& perPattern,
                                           std::uint64_t textLength, Reading reading = kRead1252) const;
    // Adds one reading's per-pattern counts to per-entry counts (the empty entry left out).
    void addEntryCounts(const std::vector<std::uint64_t>& perPattern, Reading reading,
                        std::vector<std::uint64_t>& counts) const;

private:
    friend class Counter;
    struct Automaton;
    struct Edges;

    Tuning m_tuning;
    MatchOptions m_match;
    bool m_utf8 = false;
    bool m_bothForms = false;
    bool m_tags = false; // whole words in UTF-8: characters outside ASCII between tags
    // Whole words over UTF-8 text matched as its bytes: the edge automaton takes every byte outside
    // ASCII for a word symbol, and each occurrence next to a character outside ASCII that is not a
    // word character (or not valid) is looked at again with m_wordFix.
    bool m_rawWords = false;
    Automaton* m_wordFix = nullptr;
    std::vector<std::uint8_t> m_patternWords; // ... per pattern: 1 first character a word character, 2 last
    std::array<bool, 256> m_patternStart{};   // ... the bytes some pattern begins with
    std::array<bool, 256> m_patternEnd{};     // ... and ends with
    bool m_verify = false;                    // whole words for a single pattern, checked at each occurrence
    bool m_firstWord = false;                 // ... its first and last characters are word characters
    bool m_lastWord = false;
    bool m_hasEmpty = false;
    bool m_readingsAgree = false;
    std::array<std::uint8_t, 256> m_canon{};      // the byte each byte is matched as (letter case folded)
    std::array<std::uint8_t, 256> m_wordOfByte{}; // 1 word symbol, 0 not, 2 never at a character's edge
    bool m_canonIdentity = true;
    std::vector<std::uint64_t> countsOf(const std::vector<std::uint64_t>& perPattern, Reading reading) const;
    bool spellingsAgree() const;

    std::vector<std::string> m_patterns;
    // With spellings: per reading, the count (of m_countTotal) each pattern adds to, if any; the
    // entries then map to counts rather than patterns.
    std::array<std::vector<std::uint32_t>, 2> m_countOfPattern;
    std::size_t m_countTotal = 0;
    bool m_spelled = false;
    // Per reading: pattern index (with spellings: count index), or kEmpty / kNever.
    std::array<std::vector<std::int64_t>, 2> m_entryPattern;
    std::size_t m_longest = 0;
    Automaton* m_automaton = nullptr; // only when there are two patterns or more
    Edges* m_edges = nullptr;         // ... instead, for whole words
};

} // namespace tallyfold
