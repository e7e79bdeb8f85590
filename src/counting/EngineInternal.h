#pragma once

// The engine's working parts, shared by the counting code, its tests and its benchmark only.

#include "counting/CpuFeatures.h"
#include "counting/EntrySet.h"
#include "counting/TextSymbols.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyfold {

// The plain position-by-position count: the number of positions where entry starts in text
// (overlapping, exact bytes). The empty entry counts text.size() + 1, or 0 in an empty text.
std::uint64_t CountMatches(std::string_view text, std::string_view entry);

// A zero-initialised array on huge pages where the system allows (tables walked at random).
template <typename T> class HugeArray
{
public:
    HugeArray() = default;
    HugeArray(std::size_t count, T value);
    ~HugeArray();
    HugeArray(HugeArray&& other) noexcept { *this = std::move(other); }
    HugeArray& operator=(HugeArray&& other) noexcept;
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }
    // Has the system give the array's memory now, its contents untouched, so that first writes do
    // not wait for it; another thread may write to the array meanwhile.
    void prepare() const;

private:
    T* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_mapped = 0; // bytes mapped for it alone, or 0 when allocated
};

// A deep automaton state: its trie edges and failure link, and room for one thread's hits.
struct AutomatonNode
{
    std::uint32_t fail = 0;  // state id
    std::uint32_t child = 0; // id of the only child, or first index of the edges
    std::uint16_t cls = 0;   // class of the only child
    std::uint16_t count = 0; // children
    std::uint32_t hits = 0;  // in a thread's own copy only
};

// Where a piece lies in its text: whole words checked at each occurrence look at the symbol after
// it, which only the text's end may lack.
struct PieceEdges
{
    bool textEnd = false; // the text ends with the piece
};

// One thread's counting state over a shared EntrySet. Texts are fed in pieces; each piece carries
// the bytes before it as context so that occurrences across piece borders are counted once.
class Counter
{
public:
    explicit Counter(const EntrySet& set);
    ~Counter();
    Counter(const Counter&) = delete;
    Counter& operator=(const Counter&) = delete;

    // Counts the occurrences whose last byte lies in data[warm, len); data[0, warm) is context
    // only. warm should be min(overlap(), bytes available before the piece). Whole words checked
    // at each occurrence count it with the symbol after it instead, or at the text's end.
    void feed(const char* data, std::size_t len, std::size_t warm, PieceEdges edges = {});
    // Counts only the occurrences that start before data + border and end at or after it: the
    // ones that cross a border between two texts. data holds overlap() bytes on either side at most.
    void feedCrossing(const char* data, std::size_t len, std::size_t border);
    // Adds what was counted since the last flush to perPattern (patternCount() long), then
    // starts over.
    void flushInto(std::vector<std::uint64_t>& perPattern);
    // Sets what was counted since the last flush aside, as a flush would, for flushHeldInto: what
    // is counted after it can still be flushed (or dropped) alone. Large automata set their hits
    // aside by state, which costs the states reached rather than the patterns they end.
    void hold();
    // Adds what hold() set aside to perPattern, then starts over.
    void flushHeldInto(std::vector<std::uint64_t>& perPattern);
    // Forgets what was counted since the last flush; short pieces' counts without a pass over the
    // patterns.
    void dropCounts()
    {
        for (const std::uint32_t p : m_touched)
            m_direct[p] = 0;
        m_touched.clear();
        if (m_hitsUsed) {
            std::vector<std::uint64_t> scratch(m_set.patternCount(), 0);
            flushInto(scratch);
        }
    }

private:
    void walkDirect(const unsigned char* data, std::size_t len, std::size_t warm);
    void emitEdges(std::uint32_t id, std::uint32_t c, std::size_t i, std::size_t border);
    void fixRawWords(const unsigned char* data, std::size_t len, std::size_t warm, bool textEnd,
                     std::size_t border);
    void walkEdgesDirect(const unsigned char* data, std::size_t len, std::size_t warm, bool textEnd);
    void walkEdges(const unsigned char* data, std::size_t len, std::size_t warm, bool textEnd);
    template <typename Row, bool PerWalker, unsigned Shift>
    void walkEdgesWith(const Row* rows, const unsigned char* data, std::size_t len, std::size_t warm,
                       bool textEnd);
    std::uint64_t countSingle(const char* data, std::size_t len, std::size_t from, std::size_t to) const;
    void bump(std::size_t pattern, std::uint64_t n);
    void walkHits(const unsigned char* data, std::size_t len, std::size_t warm);
    void walkDeep(const unsigned char* data, std::size_t len, std::size_t warm);
    template <bool ByRow, unsigned Shift>
    void walkNarrow(const unsigned char* data, std::size_t len, std::size_t warm);
    std::size_t hitSlots(const EntrySet::Automaton& a) const;
    template <bool Nodes, std::size_t Walkers, std::size_t Slots>
    void walkHitsWith(const unsigned char* data, std::size_t len, std::size_t warm);

    const EntrySet& m_set;
    std::vector<std::uint64_t> m_direct;  // per pattern
    std::vector<std::uint32_t> m_touched; // patterns with a non-zero m_direct entry
    void spillNodeHits();

    std::vector<AutomatonNode> m_nodes;   // own copy of the deep states, which carry their hits
    std::uint64_t m_nodeBytes = 0;        // walked since the node hits were last spilled
    HugeArray<std::uint64_t> m_hits;      // per state and walker, allocated on first use
    std::vector<std::uint32_t> m_reached; // large automata: the states with hits, in the order reached
    std::size_t m_reachedCount = 0;
    HugeArray<std::uint32_t> m_edgeHits;   // whole words: per state, word bit before it, walker, next
                                           // word bit
    HugeArray<std::uint64_t> m_edgeTotals; // ... moved here before they could wrap
    std::uint64_t m_edgeBytes = 0;         // walked since the edge hits were last moved
    void spillEdgeHits();
    bool m_hitsUsed = false;
    bool holdsByState() const;
    void moveDirectInto(std::vector<std::uint64_t>& perPattern); // the per-pattern counts, cleared
    // Adds the hits of state s (then cleared) to every pattern that ends there.
    void spreadStateHits(std::uint64_t* hits, std::size_t s, std::vector<std::uint64_t>& perPattern) const;
    std::vector<std::uint64_t> m_heldPatterns; // per pattern, set aside by hold()
    HugeArray<std::uint64_t> m_heldHits;       // per state, ... with the large automata's hits
    bool m_heldHitsUsed = false;
};

// Counts of every entry over a text in memory, exactly as CountMatches gives them.
std::vector<std::uint64_t> countBytes(const EntrySet& set, std::string_view text);

// Occurrences of a non-empty pattern in text, through the vector filter when the CPU has one.
std::uint64_t countPattern(std::string_view text, std::string_view pattern);

// Occurrences of a non-empty pattern of canonical bytes where each text byte b is read as
// canon[b] (letter case folded); when accept is given, only the starts it accepts count.
using AcceptMatch = bool (*)(const void* context, std::size_t at);
std::uint64_t countPatternFolded(std::string_view text, std::string_view pattern, const std::uint8_t* canon,
                                 AcceptMatch accept = nullptr, const void* context = nullptr);

// The length of a run at p (n bytes) of ASCII and letters of U+00C0..U+017F other than U+00D7
// and U+00F7, in whole vector blocks of the level (32 or 64 bytes; none at VectorLevel::None),
// less a last lead byte whose continuation lies past them. It ends on a character boundary;
// whole words in UTF-8 skip such runs, whose characters are all word characters.
std::size_t latinLetters(const unsigned char* p, std::size_t n, VectorLevel level);

} // namespace tallyfold
