#pragma once

#include "counting/CountRun.h"
#include "counting/Tuning.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tallyfold {

// The engine's contract: entries compiled once, counted by CountRun. Its working parts (the
// thread's Counter, the tables, the reference count the tests compare with) are in
// counting/EngineInternal.h, for the counting code, its tests and its benchmark only.

// The entries compiled once into a read-only matcher that any number of threads share.
// Equal entries are counted once and share the result; the empty entry and entries that cannot
// be represented are settled arithmetically and never reach the matcher.
class EntrySet
{
public:
    explicit EntrySet(const std::vector<Entry>& entries, const Tuning& tuning = {});
    ~EntrySet();
    EntrySet(const EntrySet&) = delete;
    EntrySet& operator=(const EntrySet&) = delete;

    std::size_t entryCount() const { return m_entryPattern.size(); }
    // Distinct non-empty representable entries ("patterns").
    std::size_t patternCount() const { return m_patterns.size(); }
    // Length of the longest pattern (0 when there is none).
    std::size_t longest() const { return m_longest; }
    // Bytes of context a block needs before it so that no occurrence ending in it is missed.
    std::size_t overlap() const { return m_longest > 0 ? m_longest - 1 : 0; }
    // Automaton size, for the benchmark's report.
    std::size_t stateCount() const;

    // Per-entry counts from per-pattern counts over a text of textLength bytes.
    std::vector<std::uint64_t> entryCounts(const std::vector<std::uint64_t>& perPattern,
                                           std::uint64_t textLength) const;

private:
    friend class Counter;
    struct Automaton;

    Tuning m_tuning;
    std::vector<std::string> m_patterns;
    std::vector<std::int64_t> m_entryPattern; // pattern index, or kEmpty / kNever
    std::size_t m_longest = 0;
    Automaton* m_automaton = nullptr; // only when there are two patterns or more
};

} // namespace tallyfold
