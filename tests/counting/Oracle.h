#pragma once

// What the engine and the run are checked against: each entry counted on its own over the whole
// text, and random texts and entries to feed both.
#include "counting/EngineInternal.h"
#include "counting/Tuning.h"

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfold {

using Counts = std::vector<std::uint64_t>;

inline std::vector<Entry> entriesOf(const std::vector<std::string>& texts)
{
    std::vector<Entry> entries;
    for (const std::string& t : texts)
        entries.push_back(Entry{t, true});
    return entries;
}

inline Counts oracle(const std::vector<Entry>& entries, std::string_view text)
{
    Counts counts;
    for (const Entry& e : entries)
        counts.push_back(e.representable ? CountMatches(text, e.bytes) : 0);
    return counts;
}

// Small alphabets make overlaps, shared prefixes and suffixes; NUL and high bytes must be ordinary.
inline std::string randomText(std::mt19937_64& rng, std::string_view alphabet, std::size_t maxLength)
{
    std::string s(std::uniform_int_distribution<std::size_t>(0, maxLength)(rng), '\0');
    for (char& c : s)
        c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
    return s;
}

// Picks one of the automaton's table layouts for a round, so that every layout meets the same
// random cases: a few table rows with the rest as nodes, or every state a row (a few in
// breadth-first order), one shared hit slot or one per walk, 16-bit rows (of premultiplied ids or
// of state numbers) or not.
inline void chooseLayout(Tuning& t, int round, std::mt19937_64& rng)
{
    if (round % 3 != 0)
        t.denseBytes = std::uniform_int_distribution<std::size_t>(0, 300)(rng);
    else
        t.hotBytes = std::size_t(round / 3 % 4) * 40;
    if (round / 3 % 2 == 0)
        t.slotStatesMax = 0;
    t.narrowRows = round % 4 != 1;
    t.narrowIds = round % 8 < 4;
    t.deepPartMin = std::size_t(1) << (round % 5); // from one walk to as many as there are
    if (round % 7 < 3)
        t.sharedBuildMin = 0; // each depth's states shared by two threads
}

} // namespace tallyfold
