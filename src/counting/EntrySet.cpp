#include "counting/EngineInternal.h"

#include "counting/Tuning.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include <sys/mman.h>

namespace tallyfold {

namespace {

constexpr std::int64_t kEmpty = -1; // the empty entry
constexpr std::int64_t kNever = -2; // an entry that occurs nowhere
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::size_t kWalkers = 4;       // interleaved walks; hits keep one slot per walker and state
constexpr std::size_t kNodeWalkers = 12;  // interleaved walks over automata too large for the caches
constexpr std::size_t kNarrowWalkers = 4; // interleaved walks over 16-bit rows (6 or 8 measured no faster)

} // namespace

// Large tables are walked at random: huge pages keep the walk from missing the TLB on every byte.
template <typename T> HugeArray<T>::HugeArray(std::size_t count, T value) : m_size(count)
{
    constexpr std::size_t huge = std::size_t(2) << 20;
    const std::size_t bytes = std::max<std::size_t>(count * sizeof(T), 1);
    if (bytes >= huge) {
        const std::size_t rounded = (bytes + huge - 1) / huge * huge;
        m_data = static_cast<T*>(std::aligned_alloc(huge, rounded));
        if (m_data)
            ::madvise(m_data, rounded, MADV_HUGEPAGE);
    } else {
        m_data = static_cast<T*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
    }
    if (!m_data)
        throw std::bad_alloc();
    std::fill(m_data, m_data + count, value);
}

template <typename T> HugeArray<T>::~HugeArray()
{
    std::free(m_data);
}

template <typename T> HugeArray<T>& HugeArray<T>::operator=(HugeArray&& other) noexcept
{
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    return *this;
}

template class HugeArray<std::uint32_t>;
template class HugeArray<std::uint64_t>;

std::uint64_t CountMatches(std::string_view text, std::string_view entry)
{
    if (text.empty())
        return 0;
    if (entry.empty())
        return text.size() + 1;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i + entry.size() <= text.size(); ++i)
        if (text.compare(i, entry.size(), entry) == 0)
            ++count;
    return count;
}

// Aho-Corasick automaton over byte classes, as a complete DFA: rows `1 << shift` wide, ids
// premultiplied by the row width, so a step is one load and never follows a failure link. Only
// when that table would exceed Tuning::denseBytes do the deeper states become small nodes (their
// trie edges and failure link) laid out in insertion order. Measured on 100,000 words, a row for
// every state with the next row fetched ahead beat the nodes, whose branches mispredict.
struct EntrySet::Automaton
{
    struct Edge
    {
        std::uint32_t child; // id
        std::uint32_t cls;
    };
    using Node = AutomatonNode;

    std::array<std::uint8_t, 256> byteClass{};
    unsigned shift = 2;
    std::size_t states = 0;
    std::size_t denseCount = 0;     // states [0, denseCount) have table rows
    std::uint32_t denseBase = 0;    // ids at or above this are nodes: denseBase + node
    HugeArray<std::uint32_t> delta; // rows of the dense states, premultiplied ids
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    std::vector<std::uint32_t> fail; // state index
    std::vector<std::uint32_t> out;  // nearest state on the failure chain (itself included) ending a pattern
    std::vector<std::int32_t> pattern; // pattern ending exactly at the state, or -1
    std::vector<std::uint32_t> order;  // states by depth (breadth first)
    // Small automata also as 16-bit rows `narrowWidth` wide (ids premultiplied): half the cache
    // footprint, and the hits of each state packed next to each other.
    std::vector<std::uint16_t> narrow;
    std::uint32_t narrowWidth = 0;
    unsigned narrowShift = 0;

    Automaton(const std::vector<std::string>& patterns, const Tuning& tune);

    std::uint32_t index(std::uint32_t id) const
    {
        return id < denseBase ? id >> shift : id - denseBase + std::uint32_t(denseCount);
    }
    std::uint32_t step(std::uint32_t id, std::uint32_t cls) const { return step(nodes.data(), id, cls); }
    std::uint32_t step(const Node* nodes, std::uint32_t id, std::uint32_t cls) const
    {
        if (cls == 0)
            return 0; // a byte in no pattern: only the root ends in it
        while (id >= denseBase) {
            const Node& n = nodes[id - denseBase];
            if (n.count == 1) {
                if (n.cls == cls)
                    return n.child;
            } else {
                for (const Edge *e = edges.data() + n.child, *end = e + n.count; e < end; ++e)
                    if (e->cls == cls)
                        return e->child;
            }
            id = n.fail;
        }
        return delta[id + cls];
    }
};

EntrySet::Automaton::Automaton(const std::vector<std::string>& patterns, const Tuning& tune)
{
    // Bytes no pattern holds all share class 0: they lead every state back towards the root.
    std::array<bool, 256> used{};
    for (const std::string& p : patterns)
        for (unsigned char c : p)
            used[c] = true;
    std::size_t classes = 1;
    for (unsigned b = 0; b < 256; ++b)
        byteClass[b] = used[b] ? std::uint8_t(classes++) : 0;
    while ((std::size_t(1) << shift) < classes)
        ++shift;
    const std::size_t width = std::size_t(1) << shift;

    std::size_t bound = 1;
    for (const std::string& p : patterns)
        bound += p.size();
    if (bound > (std::size_t(kNone) >> shift))
        throw std::length_error("too many entries to count at once");

    // The trie as child and sibling lists. Entries are inserted in sorted order: each shares with
    // the one before the longest prefix it shares with any earlier one, so that path is reused and
    // every state beyond it is new (no search among siblings). States are numbered in that order.
    std::vector<std::uint32_t> firstChild(1, kNone), sibling(1, kNone), edgeClass(1, 0);
    std::vector<std::int32_t> trieEnd(1, -1);
    auto child = [&](std::uint32_t s, std::uint32_t c) {
        for (std::uint32_t t = firstChild[s]; t != kNone; t = sibling[t])
            if (edgeClass[t] == c)
                return t;
        return kNone;
    };
    {
        std::vector<std::uint32_t> sorted(patterns.size());
        for (std::size_t pi = 0; pi < sorted.size(); ++pi)
            sorted[pi] = std::uint32_t(pi);
        std::sort(sorted.begin(), sorted.end(),
                  [&](std::uint32_t x, std::uint32_t y) { return patterns[x] < patterns[y]; });
        std::vector<std::uint32_t> path{0}; // states along the previous entry
        const std::string* previous = nullptr;
        for (const std::uint32_t pi : sorted) {
            const std::string& p = patterns[pi];
            std::size_t shared = 0;
            if (previous)
                while (shared < p.size() && shared < previous->size() && p[shared] == (*previous)[shared])
                    ++shared;
            path.resize(shared + 1);
            std::uint32_t s = path.back();
            for (std::size_t i = shared; i < p.size(); ++i) {
                const auto t = std::uint32_t(firstChild.size());
                firstChild.push_back(kNone);
                sibling.push_back(firstChild[s]);
                edgeClass.push_back(byteClass[static_cast<unsigned char>(p[i])]);
                trieEnd.push_back(-1);
                firstChild[s] = t;
                path.push_back(t);
                s = t;
            }
            trieEnd[s] = std::int32_t(pi);
            previous = &p;
        }
    }
    states = firstChild.size();

    std::vector<std::uint32_t> bfs{0}, trieFail(states, 0);
    bfs.reserve(states);
    for (std::size_t k = 0; k < bfs.size(); ++k)
        for (std::uint32_t t = firstChild[bfs[k]]; t != kNone; t = sibling[t])
            bfs.push_back(t);

    // Shallowest states get rows; the rest become nodes in insertion order. When every state fits
    // in the table, only the hottest (shallowest) come first: the others follow in insertion order,
    // so that the states along one rare entry lie one row after another and can be fetched ahead.
    const std::size_t rowBytes = width * sizeof(std::uint32_t);
    denseCount = std::clamp<std::size_t>(tune.denseBytes / rowBytes, 1, states);
    const std::size_t hotCount =
        denseCount < states ? denseCount : std::clamp<std::size_t>(tune.hotBytes / rowBytes, 1, states);
    std::vector<std::uint32_t> newIndex(states);
    std::vector<bool> isDense(states, false);
    for (std::size_t k = 0; k < hotCount; ++k) {
        newIndex[bfs[k]] = std::uint32_t(k);
        isDense[bfs[k]] = true;
    }
    std::size_t next = hotCount;
    for (std::uint32_t s = 0; s < states; ++s)
        if (!isDense[s])
            newIndex[s] = std::uint32_t(next++);
    for (std::uint32_t s = 0; s < states; ++s)
        isDense[s] = newIndex[s] < denseCount;
    denseBase = std::uint32_t(denseCount << shift);
    auto id = [&](std::uint32_t s) {
        const std::uint32_t k = newIndex[s];
        return k < denseCount ? k << shift : denseBase + (k - std::uint32_t(denseCount));
    };

    // Failure links breadth first: a child's failure state is the longest proper suffix in the trie.
    // With a row for every state it is one look-up in the failure row of its parent, complete by
    // then since it is shallower; the rows are built in the same pass.
    delta = HugeArray<std::uint32_t>(denseCount * width, 0);
    if (denseCount == states) {
        std::vector<std::uint32_t> stateOf(states); // row index -> trie state
        for (std::uint32_t t = 0; t < states; ++t)
            stateOf[newIndex[t]] = t;
        for (std::size_t k = 0; k < states; ++k) {
            const std::uint32_t s = bfs[k];
            std::uint32_t* row = &delta[std::size_t(newIndex[s]) << shift];
            const std::uint32_t* failRow = &delta[std::size_t(newIndex[trieFail[s]]) << shift];
            if (k > 0)
                std::copy(failRow, failRow + classes, row);
            for (std::uint32_t t = firstChild[s]; t != kNone; t = sibling[t]) {
                if (k > 0)
                    trieFail[t] = stateOf[failRow[edgeClass[t]] >> shift];
                row[edgeClass[t]] = id(t);
            }
        }
    } else {
        for (std::size_t k = 1; k < states; ++k) {
            const std::uint32_t s = bfs[k];
            for (std::uint32_t t = firstChild[s]; t != kNone; t = sibling[t]) {
                std::uint32_t f = trieFail[s];
                for (;;) {
                    const std::uint32_t g = child(f, edgeClass[t]);
                    if (g != kNone) {
                        trieFail[t] = g;
                        break;
                    }
                    if (f == 0)
                        break;
                    f = trieFail[f];
                }
            }
        }
        // Complete rows for the dense states: a missing edge goes where the failure state goes,
        // whose row is done already since it is shallower.
        for (std::size_t k = 0; k < states; ++k) {
            const std::uint32_t s = bfs[k];
            if (!isDense[s])
                continue;
            std::uint32_t* row = &delta[std::size_t(newIndex[s]) << shift];
            if (k > 0) {
                const std::uint32_t* failRow = &delta[std::size_t(newIndex[trieFail[s]]) << shift];
                std::copy(failRow, failRow + classes, row);
            }
            for (std::uint32_t t = firstChild[s]; t != kNone; t = sibling[t])
                row[edgeClass[t]] = id(t);
        }
    }

    fail.assign(states, 0);
    out.assign(states, kNone);
    pattern.assign(states, -1);
    order.resize(states);
    for (std::size_t k = 0; k < states; ++k) {
        const std::uint32_t s = bfs[k];
        const std::uint32_t n = newIndex[s];
        order[k] = n;
        fail[n] = newIndex[trieFail[s]];
        pattern[n] = trieEnd[s];
        out[n] = pattern[n] >= 0 ? n : (k == 0 ? kNone : out[fail[n]]);
    }

    // Rows kNarrowWalkers << narrowShift wide: id >> narrowShift is then the first of the state's hit
    // slots, one per walk, packed without gaps.
    std::size_t narrowCols = kNarrowWalkers;
    while (narrowCols < classes) {
        narrowCols <<= 1;
        ++narrowShift;
    }
    if (tune.narrowRows && denseCount == states && states <= tune.slotStatesMax &&
        states * narrowCols <= 0xFFFF) {
        narrowWidth = std::uint32_t(narrowCols);
        narrow.assign(states * narrowWidth, 0);
        for (std::size_t k = 0; k < states; ++k)
            for (std::size_t c = 0; c < classes; ++c)
                narrow[k * narrowWidth + c] = std::uint16_t((delta[(k << shift) + c] >> shift) * narrowWidth);
    }
    nodes.resize(states - denseCount);
    for (std::uint32_t s = 0; s < states; ++s) {
        if (isDense[s])
            continue;
        Node& node = nodes[newIndex[s] - denseCount];
        node.fail = id(trieFail[s]);
        for (std::uint32_t t = firstChild[s]; t != kNone; t = sibling[t]) {
            if (++node.count == 1) {
                node.child = id(t);
                node.cls = std::uint16_t(edgeClass[t]);
            }
        }
        if (node.count > 1) {
            node.child = std::uint32_t(edges.size());
            for (std::uint32_t t = firstChild[s]; t != kNone; t = sibling[t])
                edges.push_back(Edge{id(t), edgeClass[t]});
        }
    }
}

EntrySet::EntrySet(const std::vector<Entry>& entries, const Tuning& tuning) : m_tuning(tuning)
{
    std::unordered_map<std::string_view, std::int64_t> seen;
    m_entryPattern.reserve(entries.size());
    for (const Entry& e : entries) {
        if (!e.representable) {
            m_entryPattern.push_back(kNever);
        } else if (e.bytes.empty()) {
            m_entryPattern.push_back(kEmpty);
        } else {
            auto [it, added] = seen.emplace(std::string_view(e.bytes), std::int64_t(m_patterns.size()));
            if (added)
                m_patterns.push_back(e.bytes);
            m_entryPattern.push_back(it->second);
            m_longest = std::max(m_longest, e.bytes.size());
        }
    }
    if (m_patterns.size() >= 2)
        m_automaton = new Automaton(m_patterns, m_tuning);
}

EntrySet::~EntrySet()
{
    delete m_automaton;
}

std::size_t EntrySet::stateCount() const
{
    return m_automaton ? m_automaton->states : 0;
}

std::vector<std::uint64_t> EntrySet::entryCounts(const std::vector<std::uint64_t>& perPattern,
                                                 std::uint64_t textLength) const
{
    std::vector<std::uint64_t> counts(m_entryPattern.size(), 0);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const std::int64_t p = m_entryPattern[i];
        if (p >= 0)
            counts[i] = perPattern[std::size_t(p)];
        else if (p == kEmpty)
            counts[i] = textLength == 0 ? 0 : textLength + 1;
    }
    return counts;
}

// Small automata give each walk its own hit slot per state; large ones keep the hits compact.
std::size_t Counter::hitSlots(const EntrySet::Automaton& a) const
{
    return a.nodes.empty() && a.states <= m_set.m_tuning.slotStatesMax ? kWalkers : 1;
}

Counter::Counter(const EntrySet& set) : m_set(set), m_direct(set.patternCount(), 0) {}

Counter::~Counter() = default;

void Counter::feed(const char* data, std::size_t len, std::size_t warm)
{
    if (len <= warm || m_set.m_patterns.empty())
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (!m_set.m_automaton) {
        // A single pattern: occurrences ending at or after `warm` start at or after this.
        const std::size_t m = m_set.m_longest;
        const std::size_t from = warm >= m - 1 ? warm - (m - 1) : 0;
        if (const std::uint64_t n =
                countPattern(std::string_view(data + from, len - from), m_set.m_patterns[0]))
            bump(0, n);
        return;
    }
    const std::size_t directMax =
        m_set.m_tuning.directMax ? m_set.m_tuning.directMax : m_set.m_automaton->states;
    if (len - warm <= directMax)
        walkDirect(bytes, len, warm);
    else
        walkHits(bytes, len, warm);
}

void Counter::bump(std::size_t pattern, std::uint64_t n)
{
    if (m_direct[pattern] == 0)
        m_touched.push_back(std::uint32_t(pattern));
    m_direct[pattern] += n;
}

void Counter::feedCrossing(const char* data, std::size_t len, std::size_t border)
{
    if (border == 0 || len <= border || m_set.m_patterns.empty())
        return;
    if (!m_set.m_automaton) {
        // Crossing starts lie in [border - m + 1, border); such a match ends before border + m - 1.
        const std::size_t m = m_set.m_longest;
        if (m < 2)
            return;
        const std::size_t from = border >= m - 1 ? border - (m - 1) : 0;
        const std::size_t to = std::min(len, border + m - 1);
        if (const std::uint64_t n =
                countPattern(std::string_view(data + from, to - from), m_set.m_patterns[0]))
            bump(0, n);
        return;
    }
    const EntrySet::Automaton& a = *m_set.m_automaton;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < len; ++i) {
        s = a.step(s, a.byteClass[bytes[i]]);
        if (i < border)
            continue;
        // The output chain runs from the longest pattern to the shortest: stop at the first one
        // that starts at or after the border.
        for (std::uint32_t o = a.out[a.index(s)]; o != kNone; o = a.out[a.fail[o]]) {
            const auto p = std::size_t(a.pattern[o]);
            if (i + 1 - m_set.m_patterns[p].size() >= border)
                break;
            bump(p, 1);
        }
    }
}

// Short pieces: every match is followed along the output links, so flushing costs nothing per state.
void Counter::walkDirect(const unsigned char* data, std::size_t len, std::size_t warm)
{
    const EntrySet::Automaton& a = *m_set.m_automaton;
    const std::uint8_t* cls = a.byteClass.data();
    std::uint32_t s = 0;
    std::size_t i = 0;
    for (; i < warm; ++i)
        s = a.step(s, cls[data[i]]);
    for (; i < len; ++i) {
        s = a.step(s, cls[data[i]]);
        for (std::uint32_t o = a.out[a.index(s)]; o != kNone; o = a.out[a.fail[o]]) {
            bump(std::size_t(a.pattern[o]), 1);
        }
    }
}

// Long pieces: one increment per byte on the state reached; matches are settled at the flush.
// The piece is cut into kWalkers parts walked in step, which hides the latency of the table
// loads; each part first walks up to overlap() bytes before it without counting.
void Counter::walkHits(const unsigned char* data, std::size_t len, std::size_t warm)
{
    const EntrySet::Automaton& a = *m_set.m_automaton;
    // The nodes' 32-bit hits are spilled between walks: no single walk may be long enough to wrap them.
    const std::size_t maxWalk = std::max<std::size_t>(m_set.m_tuning.walkMax, 1);
    if (len - warm > maxWalk) {
        for (std::size_t at = warm; at < len; at += maxWalk) {
            const std::size_t end = std::min(len, at + maxWalk);
            const std::size_t context = std::min(at, m_set.overlap());
            walkHits(data + at - context, end - at + context, context);
        }
        return;
    }
    if (m_hits.size() == 0)
        m_hits = HugeArray<std::uint64_t>(a.states * (a.narrow.empty() ? hitSlots(a) : kNarrowWalkers), 0);
    m_hitsUsed = true;
    if (!a.narrow.empty()) {
        walkNarrow(data, len, warm);
        return;
    }
    if (a.nodes.empty()) {
        if (hitSlots(a) == kWalkers)
            walkHitsWith<false, kWalkers, kWalkers>(data, len, warm);
        else
            walkHitsWith<false, kNodeWalkers, 1>(data, len, warm);
        return;
    }
    if (m_nodes.empty())
        m_nodes = a.nodes;
    // Node hits are 32-bit: move them to the 64-bit totals long before they could wrap.
    if (m_nodeBytes + len > (std::uint64_t(1) << 31)) {
        spillNodeHits();
        m_nodeBytes = 0;
    }
    m_nodeBytes += len;
    walkHitsWith<true, kNodeWalkers, 1>(data, len, warm);
}

void Counter::spillNodeHits()
{
    const EntrySet::Automaton& a = *m_set.m_automaton;
    for (std::size_t k = 0; k < m_nodes.size(); ++k) {
        m_hits[a.denseCount + k] += m_nodes[k].hits;
        m_nodes[k].hits = 0;
    }
}

// The piece is cut into `Walkers` parts walked in step: each walk waits on its own table loads, so
// several walks keep several cache misses in flight. Each part first walks up to overlap() bytes
// before it without counting. Small automata stay in cache and branch-free, and give each walk its
// own hit slot so that increments of a common state do not queue behind each other; large ones
// are bound by memory latency and count into one slot per state to keep the hits compact.
template <bool Nodes, std::size_t Walkers, std::size_t Slots>
void Counter::walkHitsWith(const unsigned char* data, std::size_t len, std::size_t warm)
{
    const EntrySet::Automaton& a = *m_set.m_automaton;
    const std::uint32_t* delta = a.delta.data();
    const std::uint8_t* cls = a.byteClass.data();
    const unsigned hitShift = Slots == kWalkers ? a.shift - 2 : a.shift; // premultiplied id -> slot
    std::uint64_t* hits = m_hits.data();
    const std::size_t overlap = m_set.overlap();
    AutomatonNode* nodes = m_nodes.data();
    auto step = [&](std::uint32_t id, unsigned char b) {
        if constexpr (Nodes)
            return a.step(nodes, id, cls[b]);
        else
            return delta[id + cls[b]];
    };
    auto hit = [&](std::uint32_t id, std::size_t walker) {
        if constexpr (Nodes) {
            // A node's hits sit in this thread's copy of the node, on the cache line the next step reads.
            if (id >= a.denseBase)
                ++nodes[id - a.denseBase].hits;
            else
                ++hits[id >> a.shift];
        } else if constexpr (Slots == 1)
            ++hits[id >> hitShift];
        else
            ++hits[(id >> hitShift) + walker];
    };

    const std::size_t counted = len - warm;
    const std::size_t minPart = std::max<std::size_t>(std::max(m_set.m_tuning.interleaveMin, overlap), 1);
    const std::size_t walkers = counted >= Walkers * minPart ? Walkers : 1;
    const std::size_t part = counted / walkers;

    std::uint32_t s[Walkers] = {};
    const unsigned char* p[Walkers] = {};
    for (std::size_t j = 0; j < walkers; ++j) {
        const std::size_t begin = warm + j * part;
        for (std::size_t i = begin >= overlap ? begin - overlap : 0; i < begin; ++i)
            s[j] = step(s[j], data[i]);
        p[j] = data + begin;
    }
    if (walkers == Walkers) {
        std::size_t i = 0;
        if constexpr (!Nodes && Slots == 1) {
            // Large tables miss the caches on rare entries. The states along one entry follow each
            // other in the table, so the row after the current one, at the column of the byte after
            // next, is fetched ahead. Hits go to a log first and are added in a separate pass, where
            // their cache misses overlap instead of stalling the walks.
            const std::uint32_t width = 1u << a.shift;
            constexpr std::size_t kLog = Walkers * 512;
            std::uint32_t log[kLog];
            std::size_t k = 0;
            auto drain = [&] {
                constexpr std::size_t ahead = 256; // 32 and 96 measured slower
                std::size_t t = 0;
                for (; t + ahead < k; ++t) {
                    __builtin_prefetch(hits + (log[t + ahead] >> hitShift), 1);
                    ++hits[log[t] >> hitShift];
                }
                for (; t < k; ++t)
                    ++hits[log[t] >> hitShift];
                k = 0;
            };
            for (; i + 2 < part; ++i) {
#pragma GCC unroll 16
                for (std::size_t j = 0; j < Walkers; ++j) {
                    s[j] = step(s[j], p[j][i]);
                    __builtin_prefetch(delta + s[j] + width + cls[p[j][i + 2]]);
                    log[k + j] = s[j];
                }
                k += Walkers;
                if (k == kLog)
                    drain();
            }
            drain();
        }
        if constexpr (!Nodes && Slots == kWalkers) {
            // Eight bytes of each part per load: fewer loads, and fewer registers than a pointer per byte.
            for (; i + 8 <= part; i += 8) {
                std::uint64_t w[Walkers];
                for (std::size_t j = 0; j < Walkers; ++j)
                    std::memcpy(&w[j], p[j] + i, 8);
#pragma GCC unroll 8
                for (unsigned b = 0; b < 64; b += 8) {
#pragma GCC unroll 16
                    for (std::size_t j = 0; j < Walkers; ++j)
                        s[j] = delta[s[j] + cls[(w[j] >> b) & 0xFF]];
#pragma GCC unroll 16
                    for (std::size_t j = 0; j < Walkers; ++j)
                        hit(s[j], j);
                }
            }
        }
        for (; i < part; ++i) {
#pragma GCC unroll 16
            for (std::size_t j = 0; j < Walkers; ++j)
                s[j] = step(s[j], p[j][i]);
#pragma GCC unroll 16
            for (std::size_t j = 0; j < Walkers; ++j)
                hit(s[j], j);
        }
    }
    // The last walker also takes what the even split left over.
    const std::size_t last = walkers - 1;
    std::uint32_t st = s[last];
    for (const unsigned char* q = p[last] + (walkers == Walkers ? part : 0); q < data + len; ++q) {
        st = step(st, *q);
        hit(st, last);
    }
}

// Small automata on 16-bit rows: a step is one load from a table half the size, which keeps the
// hot rows in the first-level cache; each walk keeps its own hit slot per state.
void Counter::walkNarrow(const unsigned char* data, std::size_t len, std::size_t warm)
{
    const EntrySet::Automaton& a = *m_set.m_automaton;
    const std::uint16_t* delta = a.narrow.data();
    const unsigned hitShift = a.narrowShift;
    const std::uint8_t* cls = a.byteClass.data();
    std::uint64_t* hits = m_hits.data();
    const std::size_t overlap = m_set.overlap();
    constexpr std::size_t Walkers = kNarrowWalkers;

    const std::size_t counted = len - warm;
    const std::size_t minPart = std::max<std::size_t>(std::max(m_set.m_tuning.interleaveMin, overlap), 1);
    const std::size_t walkers = counted >= Walkers * minPart ? Walkers : 1;
    const std::size_t part = counted / walkers;

    std::uint32_t s[Walkers] = {};
    const unsigned char* p[Walkers] = {};
    for (std::size_t j = 0; j < walkers; ++j) {
        const std::size_t begin = warm + j * part;
        for (std::size_t i = begin >= overlap ? begin - overlap : 0; i < begin; ++i)
            s[j] = delta[s[j] + cls[data[i]]];
        p[j] = data + begin;
    }
    if (walkers == Walkers) {
        std::size_t i = 0;
        // Eight bytes of each part per load: fewer loads, and fewer registers than a pointer per byte.
        for (; i + 8 <= part; i += 8) {
            std::uint64_t w[Walkers];
            for (std::size_t j = 0; j < Walkers; ++j)
                std::memcpy(&w[j], p[j] + i, 8);
#pragma GCC unroll 8
            for (unsigned k = 0; k < 64; k += 8) {
#pragma GCC unroll 16
                for (std::size_t j = 0; j < Walkers; ++j)
                    s[j] = delta[s[j] + cls[(w[j] >> k) & 0xFF]];
#pragma GCC unroll 16
                for (std::size_t j = 0; j < Walkers; ++j)
                    ++hits[(s[j] >> hitShift) + j];
            }
        }
        for (; i < part; ++i) {
#pragma GCC unroll 16
            for (std::size_t j = 0; j < Walkers; ++j)
                s[j] = delta[s[j] + cls[p[j][i]]];
#pragma GCC unroll 16
            for (std::size_t j = 0; j < Walkers; ++j)
                ++hits[(s[j] >> hitShift) + j];
        }
    }
    const std::size_t last = walkers - 1;
    std::uint32_t st = s[last];
    for (const unsigned char* q = p[last] + (walkers == Walkers ? part : 0); q < data + len; ++q) {
        st = delta[st + cls[*q]];
        ++hits[(st >> hitShift) + last];
    }
}

void Counter::flushInto(std::vector<std::uint64_t>& perPattern)
{
    for (std::uint32_t p : m_touched) {
        perPattern[p] += m_direct[p];
        m_direct[p] = 0;
    }
    m_touched.clear();
    if (!m_hitsUsed)
        return;
    m_hitsUsed = false;
    const EntrySet::Automaton& a = *m_set.m_automaton;
    // The total of state s gathers in slot s * stride (one slot per walk, or one for all of them).
    const std::size_t stride = a.narrow.empty() ? hitSlots(a) : kNarrowWalkers;
    const std::size_t slots = a.narrow.empty() ? stride : kNarrowWalkers;
    if (!m_nodes.empty()) {
        spillNodeHits();
        m_nodeBytes = 0;
    }
    std::uint64_t* acc = m_hits.data();
    if (slots > 1) {
        for (std::size_t s = 0; s < a.states; ++s) {
            std::uint64_t* h = acc + s * stride;
            for (std::size_t j = 1; j < slots; ++j) {
                h[0] += h[j];
                h[j] = 0;
            }
        }
    }
    // A state's hits count for every pattern on its failure chain: sum up from the deepest.
    for (std::size_t k = a.order.size(); k-- > 1;) {
        const std::uint32_t s = a.order[k];
        acc[std::size_t(a.fail[s]) * stride] += acc[std::size_t(s) * stride];
    }
    for (std::size_t s = 0; s < a.states; ++s) {
        if (a.pattern[s] >= 0)
            perPattern[std::size_t(a.pattern[s])] += acc[s * stride];
        acc[s * stride] = 0;
    }
}

std::vector<std::uint64_t> countBytes(const EntrySet& set, std::string_view text)
{
    Counter counter(set);
    std::vector<std::uint64_t> perPattern(set.patternCount(), 0);
    counter.feed(text.data(), text.size(), 0);
    counter.flushInto(perPattern);
    return set.entryCounts(perPattern, text.size());
}

} // namespace tallyfold
