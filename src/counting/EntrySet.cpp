#include "counting/EngineInternal.h"

#include "counting/CpuFeatures.h"
#include "counting/Tuning.h"
#include "counting/Unicode.h"

#include <algorithm>
#include <array>
#include <barrier>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <immintrin.h>
#include <sys/mman.h>

namespace tallyfold {

namespace {

constexpr std::int64_t kEmpty = -1; // the empty entry
constexpr std::int64_t kNever = -2; // an entry that occurs nowhere
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::size_t kWalkers = 4;       // interleaved walks; hits keep one slot per walker and state
constexpr std::size_t kNodeWalkers = 12;  // interleaved walks over the compact nodes of huge automata
constexpr std::size_t kDeepWalkers = 64;  // interleaved walks over rows too many for the caches at most (24
                                          // to 48 measured slower, 96 no faster)
constexpr std::size_t kNarrowWalkers = 4; // interleaved walks over 16-bit rows (6 or 8 measured no faster)
// Tables from this size are prepared by a helper thread.
constexpr std::size_t kPrepareMin = std::size_t(16) << 20;

// Runs work(from, to) over the breadth-first order one depth after another, each depth's states
// shared by two threads when `shared`: a state's row and links depend only on shallower states.
template <typename Work>
void forEachDepth(const std::vector<std::size_t>& depthStart, bool shared, const Work& work)
{
    if (shared) {
        try {
            std::barrier depthDone(2);
            auto half = [&](bool second) {
                for (std::size_t d = 0; d + 1 < depthStart.size(); ++d) {
                    const std::size_t from = depthStart[d], to = depthStart[d + 1],
                                      mid = from + (to - from) / 2;
                    if (second)
                        work(mid, to);
                    else
                        work(from, mid);
                    depthDone.arrive_and_wait();
                }
            };
            std::jthread helper(half, true);
            half(false);
            return;
        } catch (const std::system_error&) {
            // No thread to spare (none was started): one thread does it all.
        }
    }
    work(0, depthStart.back());
}

} // namespace

// Large tables are walked at random: huge pages keep the walk from missing the TLB on every byte.
// They are mapped on their own, which also gives them as zeros: a table of zeros is not written
// twice (a hundred megabytes for 100,000 entries).
template <typename T> HugeArray<T>::HugeArray(std::size_t count, T value) : m_size(count)
{
    constexpr std::size_t huge = std::size_t(2) << 20;
    const std::size_t bytes = std::max<std::size_t>(count * sizeof(T), 1);
    if (bytes >= huge) {
        // Whole huge pages from a boundary: one more is mapped, and what lies outside let go.
        const std::size_t rounded = (bytes + huge - 1) / huge * huge;
        void* region =
            ::mmap(nullptr, rounded + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED)
            throw std::bad_alloc();
        auto* base = static_cast<char*>(region);
        char* aligned = base + (huge - reinterpret_cast<std::uintptr_t>(base) % huge) % huge;
        if (aligned > base)
            ::munmap(base, std::size_t(aligned - base));
        if (aligned + rounded < base + rounded + huge)
            ::munmap(aligned + rounded, std::size_t(base + rounded + huge - (aligned + rounded)));
        ::madvise(aligned, rounded, MADV_HUGEPAGE);
        m_data = reinterpret_cast<T*>(aligned);
        m_mapped = rounded;
        if (value != T(0))
            std::fill(m_data, m_data + count, value);
        return;
    }
    m_data = static_cast<T*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
    if (!m_data)
        throw std::bad_alloc();
    std::fill(m_data, m_data + count, value);
}

template <typename T> void HugeArray<T>::prepare() const
{
    if (m_mapped)
        ::madvise(m_data, m_mapped, MADV_POPULATE_WRITE); // where the system has it; otherwise as written
}

template <typename T> HugeArray<T>::~HugeArray()
{
    if (m_mapped)
        ::munmap(m_data, m_mapped);
    else
        std::free(m_data);
}

template <typename T> HugeArray<T>& HugeArray<T>::operator=(HugeArray&& other) noexcept
{
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_mapped, other.m_mapped);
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
    std::uint32_t wordFrom = 1; // with word classes: the classes of word symbols are those from here on
    unsigned shift = 2;
    std::size_t states = 0;
    std::size_t denseCount = 0;     // states [0, denseCount) have table rows
    std::uint32_t denseBase = 0;    // ids at or above this are nodes: denseBase + node
    HugeArray<std::uint32_t> delta; // rows of the dense states, premultiplied ids
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    std::vector<std::uint32_t> fail; // state index
    std::vector<std::uint32_t> out;  // nearest state on the failure chain (itself included) ending a pattern
    // The patterns ending at each state (its failure chain's, longest first), state after state:
    // those of state s are outPattern[outStart[s], outStart[s + 1]).
    std::vector<std::uint32_t> outStart;
    std::vector<std::uint32_t> outPattern;
    std::vector<std::int32_t> pattern; // pattern ending exactly at the state, or -1
    std::vector<std::uint32_t> order;  // states by depth (breadth first)
    // Small automata also as 16-bit rows `narrowWidth` wide (ids premultiplied): half the cache
    // footprint, and the hits of each state packed next to each other. Up to 65,536 states the
    // rows hold state numbers instead when premultiplied ids would not fit (`narrowByRow`).
    std::vector<std::uint16_t> narrow;
    std::uint32_t narrowWidth = 0;
    unsigned narrowShift = 0;
    bool narrowByRow = false;
    // With word classes (whole words): the trie's shape by row index, for the edge rows.
    std::vector<std::uint32_t> parent; // row of the state one symbol shorter
    std::vector<std::uint32_t> depth;  // symbols in the state's string
    std::vector<std::uint8_t> inClass; // class of the symbol that led to the state

    // wordOfByte, when given, numbers the classes so that a class is at or above wordFrom exactly
    // when its bytes are word symbols, and keeps the trie's shape.
    Automaton(const std::vector<std::string>& patterns, const Tuning& tune,
              const std::array<std::uint8_t, 256>& canon,
              const std::array<std::uint8_t, 256>* wordOfByte = nullptr);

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

struct EntrySet::Edges
{
    std::uint32_t wordFrom = 1;        // classes of word symbols: from here on
    unsigned shift = 3;                // rows 1 << shift wide, at least 8: a row's eight hit slots
    std::size_t rows = 0;              // two per state
    std::vector<std::uint32_t> wide;   // premultiplied ids
    std::vector<std::uint16_t> narrow; // row numbers instead, when they fit in 16 bits (then wide is empty),
                                       // after a row of padding
    bool perWalker = false;            // small: each interleaved walk keeps its own hit slots
    std::array<std::uint8_t, 256> byteClass{};
    // With narrow rows: each byte's class plus classOffset, which brings wordFrom to the row width,
    // so that the word bit is the sum's bit `shift`; the walk reads the rows classOffset entries
    // before their start (within the padding row).
    std::array<std::uint8_t, 256> offsetClass{};
    std::uint32_t classOffset = 0;
    std::vector<std::uint32_t> outStart; // per state: its range of outPattern and outMask
    std::vector<std::uint32_t> outPattern;
    std::vector<std::uint8_t> outMask; // bit b * 2 + w: the pattern counts for this b and w

    // patternWords, when given, tells whether each pattern's first (1) and last (2) characters
    // are word characters; otherwise its first and last symbols tell.
    Edges(const std::vector<std::string>& patterns, const Tuning& tune,
          const std::array<std::uint8_t, 256>& canon, const std::array<std::uint8_t, 256>& wordOfByte,
          const std::vector<std::uint8_t>* patternWords = nullptr);

    // A state is its id in wide rows, its row number in narrow ones; the root is 0 either way.
    std::uint32_t next(std::uint32_t s, std::uint32_t c) const
    {
        return narrow.empty() ? wide[s + c] : narrow[((std::size_t(s) + 1) << shift) + c];
    }
    std::uint32_t rowOf(std::uint32_t s) const { return narrow.empty() ? s >> shift : s; }
};

EntrySet::Automaton::Automaton(const std::vector<std::string>& patterns, const Tuning& tune,
                               const std::array<std::uint8_t, 256>& canon,
                               const std::array<std::uint8_t, 256>* wordOfByte)
{
    // Bytes no pattern holds all share class 0: they lead every state back towards the root.
    // Patterns hold canonical bytes only; a byte is matched as its canonical byte (letter case).
    std::array<bool, 256> used{};
    for (const std::string& p : patterns)
        for (unsigned char c : p)
            used[c] = true;
    std::size_t classes = 1;
    std::array<std::uint8_t, 256> own{};
    if (wordOfByte) {
        // Class 0: unused non-word bytes; then the non-word bytes, then those that never begin or
        // end a character; from wordFrom on, unused word bytes (and unused bytes inside
        // characters) and then the word bytes. Packed, so that rows stay as narrow as without words.
        std::size_t next = 1;
        auto place = [&](unsigned w) {
            for (unsigned b = 0; b < 256; ++b)
                if (used[b] && (*wordOfByte)[b] == w)
                    own[b] = std::uint8_t(next++ & 0xFF);
        };
        place(0);
        place(2);
        wordFrom = std::uint32_t(next++);
        for (unsigned b = 0; b < 256; ++b)
            if (!used[b])
                own[b] = std::uint8_t((*wordOfByte)[b] == 0 ? 0 : wordFrom & 0xFF);
        place(1);
        if (next > 256)
            throw std::length_error("too many different characters for whole words");
        classes = next;
    } else {
        for (unsigned b = 0; b < 256; ++b)
            own[b] = used[b] ? std::uint8_t(classes++) : 0;
    }
    for (unsigned b = 0; b < 256; ++b)
        byteClass[b] = own[canon[b]];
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
    // Room for the most states there can be: the arrays are not copied as they grow, and the
    // pages of the room the states do not take are never touched.
    firstChild.reserve(bound);
    sibling.reserve(bound);
    edgeClass.reserve(bound);
    trieEnd.reserve(bound);
    auto child = [&](std::uint32_t s, std::uint32_t c) {
        for (std::uint32_t t = firstChild[s]; t != kNone; t = sibling[t])
            if (edgeClass[t] == c)
                return t;
        return kNone;
    };
    {
        // Sorted by their first eight bytes as one number (big-endian, zeros after the end: in the
        // strings' order) and by the strings only where those agree: half the time of comparing
        // strings throughout, at 100,000 entries.
        struct Keyed
        {
            std::uint64_t key;
            std::uint32_t index;
        };
        std::vector<Keyed> keyed(patterns.size());
        for (std::size_t pi = 0; pi < keyed.size(); ++pi) {
            std::uint64_t key = 0;
            const std::string& p = patterns[pi];
            for (std::size_t i = 0; i < 8; ++i)
                key = key << 8 | (i < p.size() ? static_cast<unsigned char>(p[i]) : 0u);
            keyed[pi] = Keyed{key, std::uint32_t(pi)};
        }
        std::sort(keyed.begin(), keyed.end(), [&](const Keyed& x, const Keyed& y) {
            return x.key != y.key ? x.key < y.key : patterns[x.index] < patterns[y.index];
        });
        std::vector<std::uint32_t> path{0}; // states along the previous entry
        const std::string* previous = nullptr;
        for (const Keyed& sorted : keyed) {
            const std::uint32_t pi = sorted.index;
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

    // Shallowest states get rows; the rest become nodes in insertion order. The system gives a
    // large table its memory page by page as it is first written, zeroing each: a helper thread has
    // it done beside the work below, rather than the rows wait on it one page at a time.
    const std::size_t rowBytes = width * sizeof(std::uint32_t);
    denseCount = std::clamp<std::size_t>(tune.denseBytes / rowBytes, 1, states);
    delta = HugeArray<std::uint32_t>(denseCount * width, 0);
    std::jthread preparing;
    if (denseCount * rowBytes >= kPrepareMin) {
        try {
            preparing = std::jthread([this] { delta.prepare(); });
        } catch (const std::system_error&) {
            // No thread to spare: the rows take the pages as they come.
        }
    }

    std::vector<std::uint32_t> bfs{0}, trieFail(states, 0);
    std::vector<std::size_t> depthStart{0}; // bfs[depthStart[d], depthStart[d + 1]) are d symbols deep
    bfs.reserve(states);
    for (std::size_t k = 0; k < bfs.size(); ++k) {
        if (k == depthStart.back())
            depthStart.push_back(bfs.size()); // the depth that starts here is all listed by now
        for (std::uint32_t t = firstChild[bfs[k]]; t != kNone; t = sibling[t])
            bfs.push_back(t);
    }
    const bool shared = states >= tune.sharedBuildMin;

    // When every state fits in the table, only the hottest (shallowest) come first: the others
    // follow in insertion order, so that the states along one rare entry lie one row after another
    // and can be fetched ahead.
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
    if (denseCount == states) {
        std::vector<std::uint32_t> stateOf(states); // row index -> trie state
        for (std::uint32_t t = 0; t < states; ++t)
            stateOf[newIndex[t]] = t;
        forEachDepth(depthStart, shared, [&](std::size_t from, std::size_t to) {
            for (std::size_t k = from; k < to; ++k) {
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
        });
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

    if (wordOfByte) {
        parent.assign(states, 0);
        depth.assign(states, 0);
        inClass.assign(states, 0);
        for (std::size_t k = 0; k < states; ++k) {
            const std::uint32_t s = bfs[k];
            for (std::uint32_t t = firstChild[s]; t != kNone; t = sibling[t]) {
                parent[newIndex[t]] = newIndex[s];
                depth[newIndex[t]] = depth[newIndex[s]] + 1;
                inClass[newIndex[t]] = std::uint8_t(edgeClass[t]);
            }
        }
    }
    fail.assign(states, 0);
    out.assign(states, kNone);
    pattern.assign(states, -1);
    order.resize(states);
    forEachDepth(depthStart, shared, [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            const std::uint32_t s = bfs[k];
            const std::uint32_t n = newIndex[s];
            order[k] = n;
            fail[n] = newIndex[trieFail[s]];
            pattern[n] = trieEnd[s];
            out[n] = pattern[n] >= 0 ? n : (k == 0 ? kNone : out[fail[n]]);
        }
    });
    // The states' pattern lists in state order; shared, the second half of the states is listed
    // apart and joined after the first.
    outStart.assign(states + 1, 0);
    auto listOutputs = [&](std::size_t from, std::size_t to, std::vector<std::uint32_t>& into) {
        for (std::size_t n = from; n < to; ++n) {
            outStart[n] = std::uint32_t(into.size());
            for (std::uint32_t o = out[n]; o != kNone; o = out[fail[o]])
                into.push_back(std::uint32_t(pattern[o]));
        }
    };
    std::vector<std::uint32_t> secondHalf;
    const std::size_t half = shared ? states / 2 : states;
    {
        std::jthread helper;
        if (shared) {
            try {
                helper = std::jthread([&] { listOutputs(half, states, secondHalf); });
            } catch (const std::system_error&) {
                listOutputs(half, states, secondHalf);
            }
        }
        listOutputs(0, half, outPattern);
    }
    const auto before = std::uint32_t(outPattern.size());
    for (std::size_t n = half; n < states; ++n)
        outStart[n] += before;
    outPattern.insert(outPattern.end(), secondHalf.begin(), secondHalf.end());
    outStart[states] = std::uint32_t(outPattern.size());

    // Rows kNarrowWalkers << narrowShift wide: id >> narrowShift is then the first of the state's hit
    // slots, one per walk, packed without gaps.
    std::size_t narrowCols = kNarrowWalkers;
    while (narrowCols < classes) {
        narrowCols <<= 1;
        ++narrowShift;
    }
    const bool byId = tune.narrowIds && states * narrowCols <= 0xFFFF;
    if (tune.narrowRows && denseCount == states && states <= tune.slotStatesMax &&
        (byId || states <= 0x10000)) {
        narrowWidth = std::uint32_t(narrowCols);
        narrowByRow = !byId;
        const std::uint32_t scale = byId ? narrowWidth : 1;
        narrow.assign(states * narrowWidth, 0);
        for (std::size_t k = 0; k < states; ++k)
            for (std::size_t c = 0; c < classes; ++c)
                narrow[k * narrowWidth + c] = std::uint16_t((delta[(k << shift) + c] >> shift) * scale);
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

namespace {

using Chars = std::u32string;

// The characters of an entry, or nothing when it has none (not Unicode).
std::optional<Chars> charsOf(const Entry& e)
{
    Chars chars;
    if (e.utf8) {
        const auto* p = reinterpret_cast<const unsigned char*>(e.utf8->data());
        const std::size_t n = e.utf8->size();
        for (std::size_t i = 0; i < n;) {
            char32_t c = 0;
            const int len = text::decodeUtf8(p + i, n - i, c);
            if (len <= 0)
                return std::nullopt;
            chars.push_back(c);
            i += std::size_t(len);
        }
        return chars;
    }
    if (!e.representable)
        return std::nullopt;
    for (const unsigned char b : e.bytes)
        chars.push_back(text::fromCp1252(b));
    return chars;
}

// The byte of each 1252 byte's folded character that stands for all bytes folding alike.
struct Fold1252
{
    std::array<std::uint8_t, 256> canon{};
    std::unordered_map<char32_t, std::uint8_t> byFold;               // folded character -> its canonical byte
    std::unordered_map<char32_t, std::vector<std::uint8_t>> bytesOf; // folded character -> every byte
    Fold1252()
    {
        for (unsigned b = 0; b < 256; ++b) {
            const char32_t f = text::foldCase(text::fromCp1252(std::uint8_t(b)));
            const auto [it, added] = byFold.emplace(f, std::uint8_t(b));
            canon[b] = it->second;
            bytesOf[f].push_back(std::uint8_t(b));
        }
    }
};

// The other characters that fold to each folded character, but for ASCII capitals, which the
// byte classes fold already.
struct FoldSpellings
{
    std::unordered_map<char32_t, std::vector<char32_t>> others;
    FoldSpellings()
    {
        for (char32_t c = 0x80; c < 0x110000; ++c) {
            if (c >= 0xD800 && c < 0xE000)
                continue;
            const char32_t f = text::foldCase(c);
            if (f != c)
                others[f].push_back(c);
        }
    }
};

// Spellings of an entry whose letter case is ignored, each character folded or not: at most this
// many for each entry, or the entries are matched over decoded and folded text instead.
constexpr std::size_t kMaxSpellings = 64;
// ... and at most this many on average (both readings'), so that the tables stay near their size
// without spellings.
constexpr std::size_t kSpellingsPerEntry = 6;

} // namespace

EntrySet::EntrySet(const std::vector<Entry>& entries, const Tuning& tuning, const MatchOptions& match)
    : m_tuning(tuning), m_match(match)
{
    for (unsigned b = 0; b < 256; ++b)
        m_canon[b] = std::uint8_t(b);
    const bool fold = match.ignoreCase;
    const bool words = match.wholeWords;
    for (unsigned b = 0; b < 256; ++b)
        m_wordOfByte[b] = text::isWordChar(text::fromCp1252(std::uint8_t(b)));
    if (match.encoding == TextEncoding::Windows1252 && !fold && !words) {
        // The exact 8-bit default: the entries' own bytes are the patterns, held by view.
        std::unordered_map<std::string_view, std::int64_t> seen;
        seen.reserve(entries.size());
        for (const Entry& e : entries) {
            std::int64_t p = kNever;
            if (e.representable && e.bytes.empty()) {
                p = kEmpty;
                m_hasEmpty = true;
            } else if (e.representable) {
                auto [it, added] = seen.emplace(std::string_view(e.bytes), std::int64_t(m_patterns.size()));
                if (added)
                    m_patterns.push_back(e.bytes);
                p = it->second;
                m_longest = std::max(m_longest, e.bytes.size());
            }
            m_entryPattern[kRead1252].push_back(p);
            m_entryPattern[kReadUnicode].push_back(p == kEmpty ? kEmpty : kNever);
        }
        if (m_patterns.size() >= 2)
            m_automaton = new Automaton(m_patterns, m_tuning, m_canon);
        return;
    }
    static const Fold1252 fold1252;

    // Each entry's characters (folded when letter case is ignored) and its 1252 form, if any.
    std::vector<std::optional<Chars>> keys;
    std::vector<std::optional<std::string>> forms1252;
    for (const Entry& e : entries) {
        std::optional<Chars> chars = charsOf(e);
        if (chars && fold)
            for (char32_t& c : *chars)
                c = text::foldCase(c);
        std::optional<std::string> bytes;
        if (!fold && e.representable) {
            bytes = e.bytes;
        } else if (fold && chars) {
            bytes.emplace();
            for (const char32_t c : *chars) {
                const auto it = fold1252.byFold.find(c);
                if (it == fold1252.byFold.end()) {
                    bytes.reset();
                    break;
                }
                bytes->push_back(char(it->second));
            }
        }
        keys.push_back(std::move(chars));
        forms1252.push_back(std::move(bytes));
    }

    // Which matcher: whole words over several patterns need boundary markers, which only UTF-8
    // symbols have room for; a single pattern is checked where it occurs.
    const bool only1252 = match.encoding == TextEncoding::Windows1252;
    std::size_t distinct = 0;
    {
        std::unordered_map<Chars, bool> seen;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (keys[i] && !keys[i]->empty() && (!only1252 || forms1252[i]) &&
                seen.emplace(*keys[i], true).second)
                ++distinct;
    }
    m_verify = words && distinct <= 1;
    const bool edges = words && !m_verify;
    m_utf8 = !only1252;
    if (fold) {
        if (m_utf8)
            for (unsigned b = 'A'; b <= 'Z'; ++b)
                m_canon[b] = std::uint8_t(b - 'A' + 'a');
        else
            m_canon = fold1252.canon;
        m_canonIdentity = false;
    }

    // UTF-8 alone, exact letter case: the text's bytes are matched as they are (no tags to write),
    // and the few occurrences beside a character outside ASCII that is not a word character are
    // settled where they lie.
    // Each such occurrence costs a walk of up to the longest entry, so a text full of such
    // characters costs that many walks per character: past kRawWordsLongest bytes the tagged
    // symbols, linear in the text whatever it holds, are used instead.
    constexpr std::size_t kRawWordsLongest = 256;
    std::size_t longestUtf8 = 0;
    for (const std::optional<Chars>& key : keys) {
        std::size_t n = 0;
        if (key)
            for (const char32_t c : *key)
                n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        longestUtf8 = std::max(longestUtf8, n);
    }
    m_rawWords = edges && !fold && match.encoding == TextEncoding::Utf8 && longestUtf8 <= kRawWordsLongest;
    m_tags = edges && m_utf8 && !m_rawWords;
    // Whether each symbol is a word symbol where a character begins or ends (2: never there).
    if (m_utf8)
        for (unsigned b = 0x80; b < 256; ++b)
            m_wordOfByte[b] = m_rawWords                                ? 1
                              : b == kWordTag                           ? 1
                              : b == kNonWordTag || b == kInvalidSymbol ? 0
                                                                        : 2;

    // The symbols of an entry in UTF-8; for whole words, each character outside ASCII between tags.
    auto utf8Symbols = [&](const Chars& chars) {
        std::string out;
        for (const char32_t c : chars) {
            const bool tagged = m_tags && c >= 0x80;
            const char tag = char(text::isWordChar(c) ? kWordTag : kNonWordTag);
            if (tagged)
                out.push_back(tag);
            text::appendUtf8(out, c);
            if (tagged)
                out.push_back(tag);
        }
        return out;
    };

    // UTF-8 with letter case ignored: every spelling of each entry is a pattern that counts for it,
    // so that UTF-8 text is matched as its bytes, with no decoding (decoded text, folded, meets the
    // folded spelling). Automatic adds the entry's Windows-1252 spellings, which count for it in
    // that reading: every file is then matched as its bytes and its reading picks the counts.
    const FoldSpellings* spellings = nullptr;
    const bool automatic = match.encoding == TextEncoding::Automatic;
    // The spellings of each character in each form; ASCII capitals stay with the byte classes.
    auto utf8Options = [&](char32_t c) {
        std::vector<Chars> options{Chars(1, c)};
        const auto it = spellings->others.find(c);
        if (it != spellings->others.end())
            for (const char32_t o : it->second)
                options.push_back(Chars(1, o));
        return options;
    };
    auto bytesOptions = [&](char32_t c) {
        std::vector<std::uint8_t> options;
        const auto it = fold1252.bytesOf.find(c);
        if (it != fold1252.bytesOf.end())
            for (std::uint8_t b : it->second)
                if (b < 'A' || b > 'Z')
                    options.push_back(b);
        return options;
    };
    // Every combination of options[k], one of each position, in turn.
    auto forEachSpelling = [](const std::vector<std::size_t>& sizes, auto&& visit) {
        std::vector<std::size_t> choice(sizes.size(), 0);
        for (;;) {
            visit(choice);
            std::size_t i = 0;
            for (; i < sizes.size(); ++i) {
                if (++choice[i] < sizes[i])
                    break;
                choice[i] = 0;
            }
            if (i == sizes.size())
                return;
        }
    };
    if (fold && !words && m_utf8) {
        static const FoldSpellings table;
        spellings = &table;
        m_spelled = true;
        std::size_t total = 0;
        for (std::size_t i = 0; i < keys.size() && m_spelled; ++i) {
            std::size_t inUtf8 = 1, in1252 = 1;
            for (std::size_t k = 0; keys[i] && k < keys[i]->size(); ++k) {
                inUtf8 = std::min(inUtf8 * utf8Options((*keys[i])[k]).size(), kMaxSpellings + 1);
                in1252 = std::min(in1252 * std::max<std::size_t>(bytesOptions((*keys[i])[k]).size(), 1),
                                  kMaxSpellings + 1);
            }
            total += inUtf8 + (automatic ? in1252 : 0);
            m_spelled = inUtf8 <= kMaxSpellings && (!automatic || in1252 <= kMaxSpellings) &&
                        total <= kSpellingsPerEntry * (i + 1) + kMaxSpellings;
        }
    }
    m_bothForms = automatic && !words && (!fold || m_spelled);

    std::unordered_map<std::string, std::int64_t> seen; // pattern -> its index
    auto patternOf = [&](const std::string& symbols) {
        auto [it, added] = seen.emplace(symbols, std::int64_t(m_patterns.size()));
        if (added) {
            m_patterns.push_back(symbols);
            m_longest = std::max(m_longest, symbols.size());
        }
        return it->second;
    };
    // With spellings, counts are numbered by entry (folded) and reading.
    std::array<std::unordered_map<Chars, std::int64_t>, 2> countOfKey;
    auto countFor = [&](Reading r, const Chars& key) {
        const auto [it, added] = countOfKey[r].emplace(key, std::int64_t(m_countTotal));
        m_countTotal += added;
        return it->second;
    };
    auto countsFor = [&](Reading r, std::size_t pattern, std::int64_t count) {
        std::vector<std::uint32_t>& of = m_countOfPattern[r];
        of.resize(m_patterns.size(), kNone);
        of[pattern] = std::uint32_t(count);
    };
    auto addUtf8Spellings = [&](const Chars& key, std::int64_t count, bool both) {
        std::vector<std::vector<Chars>> options;
        std::vector<std::size_t> sizes;
        for (const char32_t c : key) {
            options.push_back(utf8Options(c));
            sizes.push_back(options.back().size());
        }
        forEachSpelling(sizes, [&](const std::vector<std::size_t>& choice) {
            Chars spelled;
            for (std::size_t k = 0; k < key.size(); ++k)
                spelled += options[k][choice[k]];
            const auto p = std::size_t(patternOf(utf8Symbols(spelled)));
            countsFor(kReadUnicode, p, count);
            if (both)
                countsFor(kRead1252, p, count);
        });
    };
    auto add1252Spellings = [&](const Chars& key, std::int64_t count) {
        std::vector<std::vector<std::uint8_t>> options;
        std::vector<std::size_t> sizes;
        for (const char32_t c : key) {
            options.push_back(bytesOptions(c));
            sizes.push_back(options.back().size());
        }
        forEachSpelling(sizes, [&](const std::vector<std::size_t>& choice) {
            std::string spelled;
            for (std::size_t k = 0; k < key.size(); ++k)
                spelled.push_back(char(options[k][choice[k]]));
            countsFor(kRead1252, std::size_t(patternOf(spelled)), count);
        });
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::optional<Chars>& key = keys[i];
        const std::optional<std::string>& bytes = forms1252[i];
        if (key && key->empty()) {
            m_hasEmpty = true;
            m_entryPattern[kRead1252].push_back(kEmpty);
            m_entryPattern[kReadUnicode].push_back(kEmpty);
            continue;
        }
        std::int64_t in1252 = kNever, inUnicode = kNever;
        if (m_spelled && key) {
            inUnicode = countFor(kReadUnicode, *key);
            addUtf8Spellings(*key, inUnicode, !m_bothForms);
            if (m_bothForms && bytes) {
                in1252 = countFor(kRead1252, *key);
                add1252Spellings(*key, in1252);
            } else if (bytes) {
                // Windows-1252 text decodes into the same symbols; entries it cannot hold never match it.
                in1252 = inUnicode;
            }
        } else if (!m_utf8) {
            if (bytes)
                in1252 = patternOf(*bytes);
        } else if (m_bothForms) {
            if (bytes)
                in1252 = patternOf(*bytes);
            if (key)
                inUnicode = patternOf(utf8Symbols(*key));
        } else if (key) {
            inUnicode = patternOf(utf8Symbols(*key));
            // Windows-1252 text decodes into the same symbols; entries it cannot hold never match it.
            in1252 = bytes ? inUnicode : kNever;
        }
        m_entryPattern[kRead1252].push_back(in1252);
        m_entryPattern[kReadUnicode].push_back(inUnicode);
        if (m_verify && (in1252 >= 0 || inUnicode >= 0) && key) {
            m_firstWord = text::isWordChar(key->front());
            m_lastWord = text::isWordChar(key->back());
        }
    }
    if (m_spelled)
        for (std::vector<std::uint32_t>& of : m_countOfPattern)
            of.resize(m_patterns.size(), kNone);
    m_readingsAgree =
        m_bothForms && !m_hasEmpty &&
        (m_spelled ? spellingsAgree() : m_entryPattern[kRead1252] == m_entryPattern[kReadUnicode]);
    if (m_patterns.size() >= 2 && edges && m_rawWords) {
        for (const std::string& p : m_patterns) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(p.data());
            std::size_t last = p.size() - 1;
            while (last > 0 && (bytes[last] & 0xC0) == 0x80)
                --last;
            char32_t first = 0, end = 0;
            text::decodeUtf8(bytes, p.size(), first);
            text::decodeUtf8(bytes + last, p.size() - last, end);
            m_patternStart[bytes[0]] = m_patternEnd[bytes[p.size() - 1]] = true;
            m_patternWords.push_back(
                std::uint8_t((text::isWordChar(first) ? 1 : 0) | (text::isWordChar(end) ? 2 : 0)));
        }
        m_edges = new Edges(m_patterns, m_tuning, m_canon, m_wordOfByte, &m_patternWords);
        m_wordFix = new Automaton(m_patterns, m_tuning, m_canon);
    } else if (m_patterns.size() >= 2 && edges)
        m_edges = new Edges(m_patterns, m_tuning, m_canon, m_wordOfByte);
    else if (m_patterns.size() >= 2)
        m_automaton = new Automaton(m_patterns, m_tuning, m_canon);
}

EntrySet::~EntrySet()
{
    delete m_automaton;
    delete m_edges;
    delete m_wordFix;
}

std::size_t EntrySet::stateCount() const
{
    return m_automaton ? m_automaton->states : m_edges ? m_edges->rows / 2 : 0;
}

// Whole words over several patterns, with no look at positions: every state of the automaton
// twice, after a non-word and after a word symbol before the state's string (b), and hits kept
// per state and per whether the next symbol is a word symbol (w). Whether an occurrence counts
// then depends on the state, b and w alone. Word symbols have the classes from wordFrom on.
EntrySet::Edges::Edges(const std::vector<std::string>& patterns, const Tuning& tune,
                       const std::array<std::uint8_t, 256>& canon,
                       const std::array<std::uint8_t, 256>& wordOfByte,
                       const std::vector<std::uint8_t>* patternWords)
{
    Tuning all = tune;
    all.denseBytes = ~std::size_t(0); // every state a row: the rows below are built from them
    all.narrowRows = false;
    const Automaton a(patterns, all, canon, &wordOfByte);
    byteClass = a.byteClass;
    wordFrom = a.wordFrom;
    const std::size_t states = a.states;
    const std::size_t width = std::size_t(1) << a.shift;
    shift = std::max(a.shift, 3u); // room for eight hit slots per row
    rows = 2 * states;
    if ((rows << shift) > (std::size_t(kNone) >> 1))
        throw std::length_error("too many entries to count at once");

    // The state u on the way to k whose symbol is the i-th (0-based) of k's string.
    auto symbolClass = [&](std::uint32_t k, std::uint32_t i) {
        for (std::uint32_t d = a.depth[k]; d > i + 1; --d)
            k = a.parent[k];
        return a.inClass[k];
    };
    wide.assign(rows << shift, 0);
    for (std::uint32_t k = 0; k < states; ++k) {
        for (std::uint32_t c = 0; c < width; ++c) {
            const std::uint32_t t = a.delta[(std::size_t(k) << a.shift) + c] >> a.shift;
            // The symbol before t's string: the same as before k's when t extends k; the symbol
            // just read when t is the root; else one of k's own symbols.
            const bool extends = t != 0 && a.parent[t] == k && a.inClass[t] == c;
            const std::uint32_t before =
                t == 0    ? std::uint32_t(c >= wordFrom)
                : extends ? 0
                          : std::uint32_t(symbolClass(k, a.depth[k] - a.depth[t]) >= wordFrom);
            for (std::uint32_t b = 0; b < 2; ++b)
                wide[((2 * std::size_t(k) + b) << shift) + c] =
                    std::uint32_t((2 * std::size_t(t) + (extends ? b : before)) << shift);
        }
    }
    if (rows <= 0x10000 && shift <= 7 && tune.narrowRows) {
        // Row numbers in 16 bits rather than ids: half the table in the caches, for a shift per step.
        const std::size_t pad = std::size_t(1) << shift;
        narrow.assign(pad + wide.size(), 0);
        for (std::size_t i = 0; i < wide.size(); ++i)
            narrow[pad + i] = std::uint16_t(wide[i] >> shift);
        wide = {};
        classOffset = std::uint32_t(pad) - wordFrom;
        for (unsigned b = 0; b < 256; ++b)
            offsetClass[b] = std::uint8_t(byteClass[b] + classOffset);
    }
    perWalker = rows <= tune.slotStatesMax;

    // The patterns ending at each state, and the (b, w) in which each counts: a word symbol must
    // not be glued to a word symbol outside the occurrence.
    outStart.assign(states + 1, 0);
    for (std::uint32_t k = 0; k < states; ++k) {
        outStart[k] = std::uint32_t(outPattern.size());
        for (std::uint32_t o = a.out[k]; o != kNone; o = a.out[a.fail[o]]) {
            const auto p = std::uint32_t(a.pattern[o]);
            const std::string& symbols = patterns[p];
            const auto length = std::uint32_t(symbols.size());
            const bool firstWord = patternWords
                                       ? ((*patternWords)[p] & 1) != 0
                                       : wordOfByte[static_cast<unsigned char>(symbols.front())] == 1;
            const bool lastWord = patternWords ? ((*patternWords)[p] & 2) != 0
                                               : wordOfByte[static_cast<unsigned char>(symbols.back())] == 1;
            std::uint8_t mask = 0;
            for (unsigned b = 0; b < 2; ++b) {
                const bool wordBefore =
                    length == a.depth[k] ? b == 1 : symbolClass(k, a.depth[k] - length - 1) >= wordFrom;
                for (unsigned w = 0; w < 2; ++w)
                    if (!(firstWord && wordBefore) && !(lastWord && w == 1))
                        mask |= std::uint8_t(1u << (b * 2 + w));
            }
            if (mask) {
                outPattern.push_back(p);
                outMask.push_back(mask);
            }
        }
    }
    outStart[states] = std::uint32_t(outPattern.size());
}

std::size_t EntrySet::overlap() const
{
    if (m_longest == 0)
        return 0;
    // A checked occurrence also needs the character after it and up to four bytes before it; the
    // edge automaton, the symbol before and the one after.
    if (m_verify || m_rawWords)
        return m_longest + 4;
    return m_edges ? m_longest + 1 : m_longest - 1;
}

// True when each entry's spellings are the same patterns in both readings (entries in ASCII, or
// whose other characters are spelled alike in both): then a file's reading changes no count.
bool EntrySet::spellingsAgree() const
{
    std::unordered_map<std::uint32_t, std::uint32_t> pair; // UTF-8 reading's count -> 1252 reading's
    for (std::size_t p = 0; p < m_patterns.size(); ++p) {
        const std::uint32_t u = m_countOfPattern[kReadUnicode][p], b = m_countOfPattern[kRead1252][p];
        if ((u == kNone) != (b == kNone))
            return false;
        if (u != kNone && pair.emplace(u, b).first->second != b)
            return false;
    }
    for (std::size_t i = 0; i < m_entryPattern[kReadUnicode].size(); ++i) {
        const std::int64_t u = m_entryPattern[kReadUnicode][i], b = m_entryPattern[kRead1252][i];
        if (u < 0 || b < 0) {
            if (u != b)
                return false;
            continue;
        }
        const auto it = pair.find(std::uint32_t(u));
        if (it == pair.end() || std::int64_t(it->second) != b)
            return false;
    }
    return true;
}

// The counts of the spelled entries in one reading: each pattern adds to the entry it spells.
std::vector<std::uint64_t> EntrySet::countsOf(const std::vector<std::uint64_t>& perPattern,
                                              Reading reading) const
{
    std::vector<std::uint64_t> byCount(m_countTotal, 0);
    const std::vector<std::uint32_t>& of = m_countOfPattern[reading];
    for (std::size_t p = 0; p < perPattern.size(); ++p)
        if (of[p] != kNone)
            byCount[of[p]] += perPattern[p];
    return byCount;
}

std::vector<std::uint64_t> EntrySet::entryCounts(const std::vector<std::uint64_t>& perPattern,
                                                 std::uint64_t textLength, Reading reading) const
{
    const std::vector<std::int64_t>& map = m_entryPattern[reading];
    std::vector<std::uint64_t> counts(map.size(), 0);
    const std::vector<std::uint64_t>& byCount = m_spelled ? countsOf(perPattern, reading) : perPattern;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const std::int64_t p = map[i];
        if (p >= 0)
            counts[i] = byCount[std::size_t(p)];
        else if (p == kEmpty)
            counts[i] = textLength == 0 ? 0 : textLength + 1;
    }
    return counts;
}

void EntrySet::addEntryCounts(const std::vector<std::uint64_t>& perPattern, Reading reading,
                              std::vector<std::uint64_t>& counts) const
{
    const std::vector<std::int64_t>& map = m_entryPattern[reading];
    const std::vector<std::uint64_t>& byCount = m_spelled ? countsOf(perPattern, reading) : perPattern;
    for (std::size_t i = 0; i < map.size(); ++i)
        if (map[i] >= 0)
            counts[i] += byCount[std::size_t(map[i])];
}

// Small automata give each walk its own hit slot per state; large ones keep the hits compact.
std::size_t Counter::hitSlots(const EntrySet::Automaton& a) const
{
    return a.nodes.empty() && a.states <= m_set.m_tuning.slotStatesMax ? kWalkers : 1;
}

Counter::Counter(const EntrySet& set) : m_set(set), m_direct(set.patternCount(), 0) {}

Counter::~Counter() = default;

namespace {

// A single pattern's occurrence with word characters glued to it does not count.
struct WordCheck
{
    const unsigned char* data;
    std::size_t len;
    std::size_t offset; // of the scanned part in data
    std::size_t m;
    bool utf8, firstWord, lastWord;

    bool wordBefore(std::size_t at) const
    {
        if (at == 0)
            return false; // the text's start, or context too far back to matter
        const unsigned char b = data[at - 1];
        if (!utf8)
            return text::isWordChar(text::fromCp1252(b));
        if (b < 0x80)
            return text::isWordChar(b);
        std::size_t lead = at - 1;
        while (lead > 0 && at - lead < 4 && (data[lead] & 0xC0) == 0x80)
            --lead;
        char32_t c = 0;
        return text::decodeUtf8(data + lead, at - lead, c) == int(at - lead) && text::isWordChar(c);
    }
    bool wordAfter(std::size_t end) const
    {
        if (end >= len)
            return false;
        if (!utf8)
            return text::isWordChar(text::fromCp1252(data[end]));
        char32_t c = 0;
        return text::decodeUtf8(data + end, len - end, c) > 0 && text::isWordChar(c);
    }
    static bool accept(const void* context, std::size_t at)
    {
        const auto& w = *static_cast<const WordCheck*>(context);
        at += w.offset;
        return !(w.firstWord && w.wordBefore(at)) && !(w.lastWord && w.wordAfter(at + w.m));
    }
};

} // namespace

// The occurrences of the single pattern that lie wholly in data[from, to), whole words checked
// against data[0, len): its start and end count as non-word (a text's edges, or context far
// enough back not to matter).
std::uint64_t Counter::countSingle(const char* data, std::size_t len, std::size_t from, std::size_t to) const
{
    const std::string& pattern = m_set.m_patterns[0];
    const std::string_view part(data + from, to - from);
    if (m_set.m_verify) {
        const WordCheck check{reinterpret_cast<const unsigned char*>(data),
                              len,
                              from,
                              pattern.size(),
                              m_set.m_utf8,
                              m_set.m_firstWord,
                              m_set.m_lastWord};
        return countPatternFolded(part, pattern, m_set.m_canon.data(), &WordCheck::accept, &check);
    }
    if (!m_set.m_canonIdentity)
        return countPatternFolded(part, pattern, m_set.m_canon.data());
    return countPattern(part, pattern);
}

namespace {

// Whether the UTF-8 character at p (n bytes left) is a word character; size is set to its length,
// or 1 for a byte that begins no valid character. Two-byte characters, the common ones outside
// ASCII in Latin text, come from a table.
bool wordAt(const unsigned char* p, std::size_t n, std::size_t& size)
{
    static const std::array<std::uint8_t, 0x800> twoBytes = [] {
        std::array<std::uint8_t, 0x800> t{};
        for (char32_t c = 0x80; c < 0x800; ++c)
            t[c] = text::isWordChar(c);
        return t;
    }();
    if (n >= 2 && p[0] >= 0xC2 && p[0] <= 0xDF && (p[1] & 0xC0) == 0x80) {
        size = 2;
        return twoBytes[((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu)] != 0;
    }
    char32_t c = 0;
    const int k = text::decodeUtf8(p, n, c);
    size = k > 0 ? std::size_t(k) : 1;
    return k > 0 && text::isWordChar(c);
}

__attribute__((target("avx2"))) inline std::uint64_t mask(__m256i m)
{
    return std::uint32_t(_mm256_movemask_epi8(m));
}

// Whether the block before ended in a lead byte (and whether that was C3): its continuation byte
// opens the next block. A lead byte last in a block is common in accented text (one block in
// fifteen); refusing such blocks sent a tenth of the text through the slow look.
struct LatinCarry
{
    std::uint64_t lead = 0, c3 = 0;
};

// Whether a block of 32 bytes holds only ASCII and letters of U+00C0..U+017F other than U+00D7
// and U+00F7 (first bytes C3 to C5): the common characters outside ASCII in Latin text, word
// characters all, which need no second look. A lead byte last is taken on trust; the next block
// checks its continuation.
__attribute__((target("avx2"))) inline bool latinBlockAvx2(const unsigned char* p, LatinCarry& carry)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const std::uint64_t high = mask(v);
    const std::uint64_t cont = mask(_mm256_cmpgt_epi8(_mm256_set1_epi8(char(0xC0)), v)) & high;
    const std::uint64_t c3 = mask(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(0xC3))));
    const std::uint64_t lead = c3 | mask(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(0xC4)))) |
                               mask(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(0xC5))));
    const std::uint64_t signs = mask(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(0x97))),
                                                     _mm256_cmpeq_epi8(v, _mm256_set1_epi8(char(0xB7)))));
    constexpr std::uint64_t block = 0xFFFFFFFFull;
    // Each lead followed by one continuation byte, and nothing else outside ASCII.
    const bool ok = ((((lead << 1) & block) | carry.lead) ^ cont) == 0 && (lead | cont) == high &&
                    (signs & (((c3 << 1) & block) | carry.c3)) == 0;
    carry = LatinCarry{lead >> 31, c3 >> 31};
    return ok;
}

// The same, 64 bytes at a time.
__attribute__((target("avx512f,avx512bw"))) inline bool latinBlockAvx512(const unsigned char* p,
                                                                         LatinCarry& carry)
{
    const __m512i v = _mm512_loadu_si512(p);
    const std::uint64_t high = _mm512_movepi8_mask(v);
    const std::uint64_t cont = _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(char(0xC0)));
    const std::uint64_t c3 = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(0xC3)));
    const std::uint64_t lead =
        _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8(char(0xC3))), _mm512_set1_epi8(2));
    const std::uint64_t signs = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(0x97))) |
                                _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(char(0xB7)));
    const bool ok = ((((lead << 1) | carry.lead) ^ cont) | ((lead | cont) ^ high) |
                     (signs & ((c3 << 1) | carry.c3))) == 0;
    carry = LatinCarry{lead >> 63, c3 >> 63};
    return ok;
}

// Four blocks checked together without a branch between them (the branches of single blocks
// mispredict on text whose blocks alternate between ASCII and not).
__attribute__((target("avx512f,avx512bw"))) std::size_t latinLettersAvx512(const unsigned char* p,
                                                                           std::size_t n, LatinCarry& carry)
{
    std::size_t i = 0;
    while (i + 256 <= n) {
        LatinCarry c = carry;
        bool ok = latinBlockAvx512(p + i, c);
        ok &= latinBlockAvx512(p + i + 64, c);
        ok &= latinBlockAvx512(p + i + 128, c);
        ok &= latinBlockAvx512(p + i + 192, c);
        if (!ok)
            break;
        carry = c;
        i += 256;
    }
    for (LatinCarry c = carry; i + 64 <= n && latinBlockAvx512(p + i, c); i += 64)
        carry = c;
    return i;
}

__attribute__((target("avx2"))) std::size_t latinLettersAvx2(const unsigned char* p, std::size_t n,
                                                             LatinCarry& carry)
{
    std::size_t i = 0;
    for (LatinCarry c = carry; i + 32 <= n && latinBlockAvx2(p + i, c); i += 32)
        carry = c;
    return i;
}

} // namespace

std::size_t latinLetters(const unsigned char* p, std::size_t n, VectorLevel level)
{
    LatinCarry carry;
    const std::size_t i = level == VectorLevel::Avx512 ? latinLettersAvx512(p, n, carry)
                          : level == VectorLevel::Avx2 ? latinLettersAvx2(p, n, carry)
                                                       : 0;
    // A lead byte last whose continuation was not seen is left to the character look.
    return i - std::size_t(carry.lead);
}

namespace {

// Places the interleaved walks over data[warm, warm + walkers * part), one per part: each starts
// `overlap` bytes before its part (or at the start), so that it stands where one walk from the
// start would. step(state, byte) is one move of the walk.
template <std::size_t N, typename Step>
void startWalks(const unsigned char* data, std::size_t warm, std::size_t part, std::size_t walkers,
                std::size_t overlap, Step step, std::uint32_t (&s)[N], const unsigned char* (&p)[N])
{
    for (std::size_t j = 0; j < walkers; ++j) {
        const std::size_t begin = warm + j * part;
        for (std::size_t i = begin >= overlap ? begin - overlap : 0; i < begin; ++i)
            s[j] = step(s[j], data[i]);
        p[j] = data + begin;
    }
}

} // namespace

// Whole words over UTF-8 matched as its bytes: the edge walk took every byte outside ASCII for a
// word symbol. The occurrences beside a character outside ASCII that is not a word character, or
// beside a byte that begins no valid character, are found again here with the plain automaton and
// counted by the rule of the decoded text instead (the characters before and after read from the
// bytes, as for a single pattern). Only the occurrences the walk counted are settled: those ending
// in [warm, len), or at len when textEnd; with a border, those that cross it.
void Counter::fixRawWords(const unsigned char* data, std::size_t len, std::size_t warm, bool textEnd,
                          std::size_t border)
{
    const EntrySet::Automaton& a = *m_set.m_wordFix;
    const std::size_t m = m_set.m_longest;
    const bool crossing = border != std::size_t(-1);
    const WordCheck rule{data, len, 0, 0, true, false, false};
    auto walkWord = [](unsigned char b) { return b >= 0x80 || text::isWordChar(b); };
    // The occurrences starting at s are settled from s (so those ending at a settled end are not
    // settled twice).
    auto settledFromStart = [&](std::size_t s) {
        return s > 0 && data[s - 1] >= 0x80 && !rule.wordBefore(s);
    };
    auto settle = [&](std::uint32_t p, std::size_t s, std::size_t e) {
        if (crossing ? !(s < border && e > border) : !((e >= warm && e < len) || (e == len && textEnd)))
            return;
        const std::uint8_t words = m_set.m_patternWords[p];
        const bool first = (words & 1) != 0, last = (words & 2) != 0;
        const bool byWalk =
            !(first && s > 0 && walkWord(data[s - 1])) && !(last && e < len && walkWord(data[e]));
        const bool byRule = !(first && rule.wordBefore(s)) && !(last && rule.wordAfter(e));
        if (byRule != byWalk)
            bump(p, byRule ? 1 : ~std::uint64_t(0)); // wraps back: the walk's hit is added at the flush
    };
    auto endingAt = [&](std::size_t x) {
        std::uint32_t st = 0;
        for (std::size_t i = x >= m ? x - m : 0; i < x; ++i)
            st = a.step(st, a.byteClass[data[i]]);
        for (std::uint32_t o = a.out[a.index(st)]; o != kNone; o = a.out[a.fail[o]]) {
            const auto p = std::uint32_t(a.pattern[o]);
            const std::size_t s = x - m_set.m_patterns[p].size();
            if (!settledFromStart(s))
                settle(p, s, x);
        }
    };
    auto startingAt = [&](std::size_t y) {
        std::uint32_t st = 0;
        for (std::size_t i = y; i < len && i < y + m; ++i) {
            st = a.step(st, a.byteClass[data[i]]);
            // The output chain runs from the longest pattern down: only its first can start at y.
            const std::uint32_t o = a.out[a.index(st)];
            if (o != kNone && m_set.m_patterns[std::size_t(a.pattern[o])].size() == i + 1 - y)
                settle(std::uint32_t(a.pattern[o]), y, i + 1);
        }
    };

    // Characters from a little before the earliest start that counts: every character boundary is
    // met (continuation bytes before the first character are taken one by one).
    const std::size_t first = crossing ? 0 : warm >= m ? warm - m : 0;
    const std::size_t minEnd = crossing ? border + 1 : warm;
    std::size_t q = first >= 4 ? first - 4 : 0;
    const VectorLevel vectors = cpuHasAvx512Bw() ? VectorLevel::Avx512
                                : cpuHasAvx2()   ? VectorLevel::Avx2
                                                 : VectorLevel::None;
    const std::size_t vectorBlock = vectors == VectorLevel::Avx512 ? 64 : 32;
    std::size_t slowUntil = 0; // a block the vector check refused is looked at character by character
    while (q < len) {
        if (vectors != VectorLevel::None && q >= slowUntil) {
            q += latinLetters(data + q, len - q, vectors);
            slowUntil = q + vectorBlock;
            if (q >= len)
                break;
        }
        if (data[q] < 0x80) {
            ++q;
            std::uint64_t w = 0;
            while (q + 8 <= len) {
                std::memcpy(&w, data + q, 8);
                w &= 0x8080808080808080ull;
                if (w)
                    break;
                q += 8;
            }
            if (w && q + 8 <= len)
                q += std::size_t(std::countr_zero(w)) / 8;
            continue;
        }
        std::size_t size = 1;
        if ((data[q] & 0xC0) != 0x80 && wordAt(data + q, len - q, size)) {
            q += size;
            continue;
        }
        if (q >= minEnd && q > 0 && m_set.m_patternEnd[data[q - 1]] && !rule.wordAfter(q))
            endingAt(q);
        const std::size_t y = q + size;
        if (y >= first && y < len && m_set.m_patternStart[data[y]] && settledFromStart(y))
            startingAt(y);
        q = y;
    }
}

void Counter::feed(const char* data, std::size_t len, std::size_t warm, PieceEdges edges)
{
    // Occurrences counted with the symbol after them: those at the text's end are counted by the
    // last piece, new symbols or not.
    if ((len <= warm && !((m_set.m_verify || m_set.m_edges) && edges.textEnd)) || m_set.m_patterns.empty())
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (m_set.m_edges) {
        const std::size_t directMax =
            m_set.m_tuning.directMax ? m_set.m_tuning.directMax : m_set.m_edges->rows;
        if (len - warm <= directMax)
            walkEdgesDirect(bytes, len, warm, edges.textEnd);
        else
            walkEdges(bytes, len, warm, edges.textEnd);
        if (m_set.m_rawWords)
            fixRawWords(bytes, len, warm, edges.textEnd, std::size_t(-1));
        return;
    }
    if (!m_set.m_automaton) {
        const std::size_t m = m_set.m_longest;
        if (m_set.m_verify) {
            // Counted with the symbol after it, which must lie in the piece unless the text ends.
            const std::size_t from = warm >= m ? warm - m : 0;
            const std::size_t to = edges.textEnd ? len : len - 1;
            if (to >= from + m)
                if (const std::uint64_t n = countSingle(data, len, from, to))
                    bump(0, n);
            return;
        }
        // A single pattern: occurrences ending at or after `warm` start at or after this.
        const std::size_t from = warm >= m - 1 ? warm - (m - 1) : 0;
        if (const std::uint64_t n = countSingle(data, len, from, len))
            bump(0, n);
        return;
    }
    // Pieces that short are matched directly, each match followed as it is found: no flush over
    // the states. Automata whose hits are flushed by the states reached take hits at any length
    // worth a walk of its own.
    const EntrySet::Automaton& a = *m_set.m_automaton;
    const std::size_t directMax = m_set.m_tuning.directMax ? m_set.m_tuning.directMax
                                  : a.narrow.empty() && a.nodes.empty() && hitSlots(a) == 1
                                      ? std::max<std::size_t>(m_set.m_tuning.deepPartMin, 1)
                                      : a.states;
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
    if (!m_set.m_automaton && !m_set.m_edges) {
        // Crossing starts lie in [border - m + 1, border); such a match ends before border + m - 1.
        // A short span reaches the start of the joined text; its end is a line end.
        const std::size_t m = m_set.m_longest;
        if (m < 2)
            return;
        const std::size_t from = border >= m - 1 ? border - (m - 1) : 0;
        const std::size_t to = std::min(len, border + m - 1);
        if (const std::uint64_t n = countSingle(data, len, from, to))
            bump(0, n);
        return;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    if (m_set.m_edges) {
        // The state after i symbols; the occurrences ending at i - 1 count on reading symbol i (a
        // non-word end after the span: its last symbol is a line end, or far from the crossings).
        const EntrySet::Edges& e = *m_set.m_edges;
        std::uint32_t s = 0;
        for (std::size_t i = 0; i <= len; ++i) {
            const std::uint32_t c = i < len ? e.byteClass[bytes[i]] : 0;
            if (i > border)
                emitEdges(s, c, i, border);
            if (i < len)
                s = e.next(s, c);
        }
        if (m_set.m_rawWords)
            fixRawWords(bytes, len, 0, false, border);
        return;
    }
    const EntrySet::Automaton& a = *m_set.m_automaton;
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

// The patterns that count in state id when the next symbol has class c: all of them, or with
// crossing set those that start before border (the occurrence ending just before symbol i).
void Counter::emitEdges(std::uint32_t id, std::uint32_t c, std::size_t i, std::size_t border)
{
    const EntrySet::Edges& e = *m_set.m_edges;
    const std::uint32_t row = e.rowOf(id);
    const unsigned bit = (row & 1) * 2 + (c >= e.wordFrom ? 1 : 0);
    for (std::uint32_t q = e.outStart[row >> 1], end = e.outStart[(row >> 1) + 1]; q < end; ++q) {
        if (!((e.outMask[q] >> bit) & 1))
            continue;
        const std::uint32_t p = e.outPattern[q];
        if (border == std::size_t(-1) || i < border + m_set.m_patterns[p].size())
            bump(p, 1);
    }
}

// Whole words, short pieces: each occurrence followed as it is found.
void Counter::walkEdgesDirect(const unsigned char* data, std::size_t len, std::size_t warm, bool textEnd)
{
    const EntrySet::Edges& e = *m_set.m_edges;
    auto step = [&](std::uint32_t s, std::uint32_t c) { return e.next(s, c); };
    std::uint32_t s = 0;
    for (std::size_t i = warm >= m_set.overlap() ? warm - m_set.overlap() : 0; i < warm; ++i)
        s = step(s, e.byteClass[data[i]]);
    for (std::size_t i = warm; i < len; ++i) {
        const std::uint32_t c = e.byteClass[data[i]];
        emitEdges(s, c, i, std::size_t(-1));
        s = step(s, c);
    }
    if (textEnd)
        emitEdges(s, 0, len, std::size_t(-1));
}

void Counter::walkEdges(const unsigned char* data, std::size_t len, std::size_t warm, bool textEnd)
{
    const EntrySet::Edges& e = *m_set.m_edges;
    // 32-bit hits take half the cache; no walk is long enough to wrap them.
    const std::size_t maxWalk =
        std::min<std::size_t>(std::max<std::size_t>(m_set.m_tuning.walkMax, 1), 1u << 30);
    if (len - warm > maxWalk) {
        for (std::size_t at = warm; at < len; at += maxWalk) {
            const std::size_t end = std::min(len, at + maxWalk);
            const std::size_t context = std::min(at, m_set.overlap());
            walkEdges(data + at - context, end - at + context, context, textEnd && end == len);
        }
        return;
    }
    if (m_edgeHits.size() == 0)
        m_edgeHits = HugeArray<std::uint32_t>(e.rows * (e.perWalker ? 8 : 2), 0);
    m_hitsUsed = true;
    // Across walks the 32-bit hits are moved to 64-bit totals long before they could wrap (and
    // often when the tuning makes walks short, so that tests see it happen).
    if (m_edgeBytes + len > std::min<std::uint64_t>(std::uint64_t(1) << 31, 4 * std::uint64_t(maxWalk))) {
        spillEdgeHits();
        m_edgeBytes = 0;
    }
    m_edgeBytes += len + 1;
    // The common row widths as constants: a shift by a register costs more than one by a constant.
    if (!e.narrow.empty()) {
        const std::uint16_t* rows = e.narrow.data();
        if (!e.perWalker)
            walkEdgesWith<std::uint16_t, false, 0>(rows, data, len, warm, textEnd);
        else if (e.shift == 5)
            walkEdgesWith<std::uint16_t, true, 5>(rows, data, len, warm, textEnd);
        else if (e.shift == 6)
            walkEdgesWith<std::uint16_t, true, 6>(rows, data, len, warm, textEnd);
        else
            walkEdgesWith<std::uint16_t, true, 0>(rows, data, len, warm, textEnd);
    } else {
        e.perWalker ? walkEdgesWith<std::uint32_t, true, 0>(e.wide.data(), data, len, warm, textEnd)
                    : walkEdgesWith<std::uint32_t, false, 0>(e.wide.data(), data, len, warm, textEnd);
    }
}

void Counter::spillEdgeHits()
{
    if (m_edgeTotals.size() == 0)
        m_edgeTotals = HugeArray<std::uint64_t>(m_edgeHits.size(), 0);
    for (std::size_t i = 0; i < m_edgeHits.size(); ++i) {
        m_edgeTotals[i] += m_edgeHits[i];
        m_edgeHits[i] = 0;
    }
}

// The piece is cut into kWalkers parts walked in step, as the other walks; a hit goes to the state
// before each symbol, with that symbol's word bit.
template <typename Row, bool PerWalker, unsigned Shift>
void Counter::walkEdgesWith(const Row* rows, const unsigned char* data, std::size_t len, std::size_t warm,
                            bool textEnd)
{
    const EntrySet::Edges& e = *m_set.m_edges;
    constexpr bool rowNumbers = sizeof(Row) == 2;
    // Narrow rows read offset classes: the word bit is one shift, with no comparison (and no
    // register for wordFrom), and the rows are read from before their start by the offset.
    const std::uint8_t* cls = rowNumbers ? e.offsetClass.data() : e.byteClass.data();
    if constexpr (rowNumbers)
        rows += (std::size_t(1) << e.shift) - e.classOffset;
    const std::uint32_t wordFrom = e.wordFrom;
    std::uint32_t* hits = m_edgeHits.data();
    const unsigned shift = Shift ? Shift : e.shift;
    const unsigned hitShift = PerWalker ? e.shift - 3 : e.shift - 1;
    const std::size_t overlap = m_set.overlap();
    constexpr std::size_t Walkers = kWalkers;
    constexpr std::size_t perRow = PerWalker ? 8 : 2;
    auto step = [&](std::uint32_t s, std::uint32_t c) -> std::uint32_t {
        if constexpr (rowNumbers)
            return rows[(std::size_t(s) << shift) + c];
        else
            return rows[s + c];
    };
    auto hit = [&](std::uint32_t s, std::size_t j, std::uint32_t c) {
        if constexpr (rowNumbers) {
            if (c >= (2u << shift))
                __builtin_unreachable(); // an offset class: the word bit is all that lies above the row width
            ++hits[std::size_t(s) * perRow + (PerWalker ? 2 * j : 0) + (c >> shift)];
        } else {
            ++hits[(std::size_t(s) >> hitShift) + (PerWalker ? 2 * j : 0) + (c >= wordFrom ? 1 : 0)];
        }
    };

    const std::size_t counted = len - warm;
    const std::size_t minPart = std::max<std::size_t>(std::max(m_set.m_tuning.interleaveMin, overlap), 1);
    const std::size_t walkers = counted >= Walkers * minPart ? Walkers : 1;
    const std::size_t part = counted / walkers;

    std::uint32_t s[Walkers] = {};
    const unsigned char* p[Walkers] = {};
    startWalks(
        data, warm, part, walkers, overlap, [&](std::uint32_t t, unsigned char b) { return step(t, cls[b]); },
        s, p);
    if (walkers == Walkers) {
        std::size_t i = 0;
        for (; i + 8 <= part; i += 8) {
            std::uint64_t w[Walkers];
            for (std::size_t j = 0; j < Walkers; ++j)
                std::memcpy(&w[j], p[j] + i, 8);
#pragma GCC unroll 8
            for (unsigned k = 0; k < 64; k += 8) {
#pragma GCC unroll 16
                for (std::size_t j = 0; j < Walkers; ++j) {
                    // Each walker's hit and step together: holding every walker's class between
                    // them took the registers the words then lost to the stack (2-3% slower).
                    const std::uint32_t c = cls[(w[j] >> k) & 0xFF];
                    hit(s[j], j, c);
                    s[j] = step(s[j], c);
                }
            }
        }
        for (; i < part; ++i) {
#pragma GCC unroll 16
            for (std::size_t j = 0; j < Walkers; ++j) {
                const std::uint32_t c = cls[p[j][i]];
                hit(s[j], j, c);
                s[j] = step(s[j], c);
            }
        }
    }
    const std::size_t last = walkers - 1;
    std::uint32_t st = s[last];
    for (const unsigned char* q = p[last] + (walkers == Walkers ? part : 0); q < data + len; ++q) {
        const std::uint32_t c = cls[*q];
        hit(st, last, c);
        st = step(st, c);
    }
    if (textEnd)
        hit(st, last, 0); // the text's end is a non-word symbol (0 is one in either form of classes)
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
        const std::uint32_t k = a.index(s);
        for (std::uint32_t q = a.outStart[k], end = a.outStart[k + 1]; q < end; ++q)
            bump(a.outPattern[q], 1);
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
    if (m_reached.empty() && a.narrow.empty() && a.nodes.empty() && hitSlots(a) == 1)
        m_reached.resize(a.states + 1); // a hit writes one past the states listed before it counts
    m_hitsUsed = true;
    if (!a.narrow.empty()) {
        // The common row widths as constants: a shift by a register costs more than one by a constant.
        const unsigned rowShift = a.narrowShift + 2;
        if (!a.narrowByRow)
            walkNarrow<false, 0>(data, len, warm);
        else if (rowShift == 5)
            walkNarrow<true, 5>(data, len, warm);
        else if (rowShift == 6)
            walkNarrow<true, 6>(data, len, warm);
        else
            walkNarrow<true, 0>(data, len, warm);
        return;
    }
    if (a.nodes.empty()) {
        if (hitSlots(a) == kWalkers)
            walkHitsWith<false, kWalkers, kWalkers>(data, len, warm);
        else
            walkDeep(data, len, warm);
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
        } else
            ++hits[(id >> hitShift) + walker];
    };

    const std::size_t counted = len - warm;
    const std::size_t minPart = std::max<std::size_t>(std::max(m_set.m_tuning.interleaveMin, overlap), 1);
    const std::size_t walkers = counted >= Walkers * minPart ? Walkers : 1;
    const std::size_t part = counted / walkers;

    std::uint32_t s[Walkers] = {};
    const unsigned char* p[Walkers] = {};
    startWalks(data, warm, part, walkers, overlap, step, s, p);
    if (walkers == Walkers) {
        std::size_t i = 0;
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

// Rows too many for the caches: a step waits on memory unless its row was fetched well before.
// The piece is cut into up to kDeepWalkers parts whose states are kept in memory rather than
// registers, and each step fetches the very row and column the same walk will read next, one round
// (all the other walks' steps) ahead; with that many walks a round outlasts a load from memory, so
// the fetches overlap and the loads themselves seldom wait. Hits go to a log first and are added in
// a separate pass, where their cache misses overlap too; each state's first hit puts it on the list
// of states reached, so that a flush costs what the pieces did, not the automaton's size.
void Counter::walkDeep(const unsigned char* data, std::size_t len, std::size_t warm)
{
    const EntrySet::Automaton& a = *m_set.m_automaton;
    const std::uint32_t* delta = a.delta.data();
    const std::uint8_t* cls = a.byteClass.data();
    const unsigned hitShift = a.shift; // premultiplied id -> state
    std::uint64_t* hits = m_hits.data();
    std::uint32_t* reached = m_reached.data();
    std::size_t reachedCount = m_reachedCount;
    const std::size_t overlap = m_set.overlap();
    auto hit = [&](std::uint32_t state) {
        reached[reachedCount] = state;
        reachedCount += hits[state]++ == 0;
    };

    const std::size_t counted = len - warm;
    const std::size_t minPart = std::max<std::size_t>(std::max(m_set.m_tuning.deepPartMin, overlap), 1);
    const std::size_t walkers = std::clamp<std::size_t>(counted / minPart, 1, kDeepWalkers);
    const std::size_t part = counted / walkers;

    std::uint32_t s[kDeepWalkers] = {};
    const unsigned char* p[kDeepWalkers] = {};
    startWalks(
        data, warm, part, walkers, overlap,
        [&](std::uint32_t t, unsigned char b) { return delta[t + cls[b]]; }, s, p);
    constexpr std::size_t kLog = kDeepWalkers * 64;
    std::uint32_t log[kLog];
    std::size_t k = 0;
    auto drain = [&] {
        constexpr std::size_t ahead = 256;
        std::size_t t = 0;
        for (; t + ahead < k; ++t) {
            __builtin_prefetch(hits + (log[t + ahead] >> hitShift), 1);
            hit(log[t] >> hitShift);
        }
        for (; t < k; ++t)
            hit(log[t] >> hitShift);
        k = 0;
    };
    // Each part's last byte is left to the loops below: it has no next byte to fetch for.
    std::size_t i = 0; // each part's bytes before this are counted
    for (; i + 1 < part; ++i) {
        for (std::size_t j = 0; j < walkers; ++j) {
            const unsigned char* q = p[j] + i;
            const std::uint32_t next = delta[s[j] + cls[q[0]]];
            s[j] = next;
            __builtin_prefetch(delta + next + cls[q[1]]);
            log[k + j] = next;
        }
        k += walkers;
        if (k + walkers > kLog)
            drain();
    }
    drain();
    for (std::size_t j = 0; j + 1 < walkers; ++j) {
        for (std::size_t x = i; x < part; ++x) {
            s[j] = delta[s[j] + cls[p[j][x]]];
            hit(s[j] >> hitShift);
        }
    }
    // The last walk also takes what the even split left over.
    std::uint32_t st = s[walkers - 1];
    for (const unsigned char* q = p[walkers - 1] + i; q < data + len; ++q) {
        st = delta[st + cls[*q]];
        hit(st >> hitShift);
    }
    m_reachedCount = reachedCount;
}

// Small automata on 16-bit rows: a step is one load from a table half the size, which keeps the
// hot rows in the first-level cache; each walk keeps its own hit slot per state. Rows of state
// numbers cost a shift per step, and reach automata that premultiplied ids would not.
template <bool ByRow, unsigned Shift>
void Counter::walkNarrow(const unsigned char* data, std::size_t len, std::size_t warm)
{
    const EntrySet::Automaton& a = *m_set.m_automaton;
    const std::uint16_t* delta = a.narrow.data();
    const unsigned hitShift = a.narrowShift;
    const unsigned rowShift =
        Shift ? Shift : a.narrowShift + 2; // narrowWidth == kNarrowWalkers << narrowShift
    const std::uint8_t* cls = a.byteClass.data();
    std::uint64_t* hits = m_hits.data();
    const std::size_t overlap = m_set.overlap();
    constexpr std::size_t Walkers = kNarrowWalkers;
    static_assert(Walkers == 4);
    auto step = [&](std::uint32_t s, std::uint32_t c) -> std::uint32_t {
        if constexpr (ByRow)
            return delta[(std::size_t(s) << rowShift) + c];
        else
            return delta[s + c];
    };
    auto slot = [&](std::uint32_t s) -> std::size_t {
        if constexpr (ByRow)
            return std::size_t(s) << 2;
        else
            return s >> hitShift;
    };

    const std::size_t counted = len - warm;
    const std::size_t minPart = std::max<std::size_t>(std::max(m_set.m_tuning.interleaveMin, overlap), 1);
    const std::size_t walkers = counted >= Walkers * minPart ? Walkers : 1;
    const std::size_t part = counted / walkers;

    std::uint32_t s[Walkers] = {};
    const unsigned char* p[Walkers] = {};
    startWalks(
        data, warm, part, walkers, overlap, [&](std::uint32_t t, unsigned char b) { return step(t, cls[b]); },
        s, p);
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
                    s[j] = step(s[j], cls[(w[j] >> k) & 0xFF]);
#pragma GCC unroll 16
                for (std::size_t j = 0; j < Walkers; ++j)
                    ++hits[slot(s[j]) + j];
            }
        }
        for (; i < part; ++i) {
#pragma GCC unroll 16
            for (std::size_t j = 0; j < Walkers; ++j)
                s[j] = step(s[j], cls[p[j][i]]);
#pragma GCC unroll 16
            for (std::size_t j = 0; j < Walkers; ++j)
                ++hits[slot(s[j]) + j];
        }
    }
    const std::size_t last = walkers - 1;
    std::uint32_t st = s[last];
    for (const unsigned char* q = p[last] + (walkers == Walkers ? part : 0); q < data + len; ++q) {
        st = step(st, cls[*q]);
        ++hits[slot(st) + last];
    }
}

void Counter::moveDirectInto(std::vector<std::uint64_t>& perPattern)
{
    for (std::uint32_t p : m_touched) {
        perPattern[p] += m_direct[p];
        m_direct[p] = 0;
    }
    m_touched.clear();
}

void Counter::spreadStateHits(std::uint64_t* hits, std::size_t s,
                              std::vector<std::uint64_t>& perPattern) const
{
    const std::uint64_t h = hits[s];
    if (h == 0)
        return;
    hits[s] = 0;
    const EntrySet::Automaton& a = *m_set.m_automaton;
    for (std::uint32_t q = a.outStart[s], end = a.outStart[s + 1]; q < end; ++q)
        perPattern[a.outPattern[q]] += h;
}

void Counter::flushInto(std::vector<std::uint64_t>& perPattern)
{
    moveDirectInto(perPattern);
    if (!m_hitsUsed)
        return;
    m_hitsUsed = false;
    if (m_set.m_edges) {
        const EntrySet::Edges& e = *m_set.m_edges;
        if (m_edgeTotals.size() > 0)
            spillEdgeHits();
        m_edgeBytes = 0;
        const bool spilled = m_edgeTotals.size() > 0;
        std::uint32_t* h = m_edgeHits.data();
        std::uint64_t* h64 = m_edgeTotals.data();
        const std::size_t per = e.perWalker ? 8 : 2;
        for (std::size_t row = 0; row < e.rows; ++row, h += per, h64 += spilled ? per : 0) {
            std::uint64_t total[2] = {0, 0};
            for (std::size_t j = 0; j < per; ++j) {
                total[j & 1] += spilled ? h64[j] : h[j];
                h[j] = 0;
                if (spilled)
                    h64[j] = 0;
            }
            if (total[0] == 0 && total[1] == 0)
                continue;
            for (std::uint32_t q = e.outStart[row >> 1], end = e.outStart[(row >> 1) + 1]; q < end; ++q)
                for (unsigned w = 0; w < 2; ++w)
                    if ((e.outMask[q] >> ((row & 1) * 2 + w)) & 1)
                        perPattern[e.outPattern[q]] += total[w];
        }
        return;
    }
    const EntrySet::Automaton& a = *m_set.m_automaton;
    // The total of state s gathers in slot s * stride (one slot per walk, or one for all of them).
    const std::size_t stride = a.narrow.empty() ? hitSlots(a) : kNarrowWalkers;
    const std::size_t slots = a.narrow.empty() ? stride : kNarrowWalkers;
    if (!m_nodes.empty()) {
        spillNodeHits();
        m_nodeBytes = 0;
    }
    std::uint64_t* acc = m_hits.data();
    if (slots == 1) {
        // Large automata: a short piece reaches a small part of the states, which the row walks list
        // as they reach them. Past an eighth of them, or with compact nodes, every state is looked
        // at in order (measured as fast from a quarter of the states up, and faster beyond).
        const bool listed = a.nodes.empty() && m_reachedCount * 8 < a.states;
        const std::size_t count = listed ? m_reachedCount : a.states;
        for (std::size_t k = 0; k < count; ++k)
            spreadStateHits(acc, listed ? m_reached[k] : k, perPattern);
        m_reachedCount = 0;
        return;
    }
    for (std::size_t s = 0; s < a.states; ++s) {
        std::uint64_t* h = acc + s * stride;
        for (std::size_t j = 1; j < slots; ++j) {
            h[0] += h[j];
            h[j] = 0;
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

// The automata whose hits a flush finds through the list of states reached: one slot per state.
bool Counter::holdsByState() const
{
    const EntrySet::Automaton* a = m_set.m_automaton;
    return a && !m_set.m_edges && a->narrow.empty() && a->nodes.empty() && hitSlots(*a) == 1;
}

void Counter::hold()
{
    if (m_heldPatterns.empty())
        m_heldPatterns.assign(m_set.patternCount(), 0);
    if (!holdsByState() || !m_hitsUsed) {
        flushInto(m_heldPatterns);
        return;
    }
    moveDirectInto(m_heldPatterns);
    m_hitsUsed = false;
    const EntrySet::Automaton& a = *m_set.m_automaton;
    if (m_heldHits.size() == 0)
        m_heldHits = HugeArray<std::uint64_t>(a.states, 0);
    m_heldHitsUsed = true;
    std::uint64_t* __restrict acc = m_hits.data();
    std::uint64_t* __restrict held = m_heldHits.data();
    const std::uint32_t* reached = m_reached.data();
    const std::size_t states = a.states, reachedCount = m_reachedCount;
    // By the list while it is short; past a quarter of the states one pass over all of them is
    // faster (measured on 100,000 words: a fifth of the time at a third of the states reached).
    if (reachedCount * 4 < states) {
        constexpr std::size_t ahead = 16; // states fetched ahead: their lines lie anywhere
        for (std::size_t k = 0; k < reachedCount; ++k) {
            if (k + ahead < reachedCount) {
                __builtin_prefetch(acc + reached[k + ahead], 1);
                __builtin_prefetch(held + reached[k + ahead], 1);
            }
            const std::uint32_t s = reached[k];
            held[s] += acc[s];
            acc[s] = 0;
        }
    } else {
        for (std::size_t s = 0; s < states; ++s) {
            held[s] += acc[s];
            acc[s] = 0;
        }
    }
    m_reachedCount = 0;
}

void Counter::flushHeldInto(std::vector<std::uint64_t>& perPattern)
{
    for (std::size_t p = 0; p < m_heldPatterns.size(); ++p) {
        perPattern[p] += m_heldPatterns[p];
        m_heldPatterns[p] = 0;
    }
    if (!m_heldHitsUsed)
        return;
    m_heldHitsUsed = false;
    for (std::size_t s = 0; s < m_set.m_automaton->states; ++s)
        spreadStateHits(m_heldHits.data(), s, perPattern);
}

std::vector<std::uint64_t> countBytes(const EntrySet& set, std::string_view text)
{
    Counter counter(set);
    std::vector<std::uint64_t> perPattern(set.patternCount(), 0);
    counter.feed(text.data(), text.size(), 0, PieceEdges{true});
    counter.flushInto(perPattern);
    return set.entryCounts(perPattern, text.size());
}

} // namespace tallyfold
