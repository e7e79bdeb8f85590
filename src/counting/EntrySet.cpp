#include "counting/EntrySet.h"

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
constexpr std::size_t kWalkers = 4; // interleaved walks; hits keep one slot per walker and state

Tuning g_tuning;

} // namespace

// Large tables are walked at random: huge pages keep the walk from missing the TLB on every byte.
template <typename T>
HugeArray<T>::HugeArray(std::size_t count, T value) : m_size(count)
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

template <typename T>
HugeArray<T>::~HugeArray()
{
    std::free(m_data);
}

template <typename T>
HugeArray<T>& HugeArray<T>::operator=(HugeArray&& other) noexcept
{
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    return *this;
}

template class HugeArray<std::uint32_t>;
template class HugeArray<std::uint64_t>;

Tuning tuning()
{
    return g_tuning;
}

void setTuning(const Tuning& t)
{
    g_tuning = t;
}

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

// Aho-Corasick automaton as a complete DFA over byte classes. Rows are `1 << shift` wide and
// state ids in the table are premultiplied by the row width, so a step is one load.
struct EntrySet::Automaton
{
    std::array<std::uint8_t, 256> byteClass{};
    unsigned shift = 2;
    std::size_t states = 0;
    HugeArray<std::uint32_t> delta;     // premultiplied targets
    std::vector<std::uint32_t> fail;    // state index
    std::vector<std::uint32_t> out;     // nearest state on the failure chain (itself included) ending a pattern
    std::vector<std::int32_t> pattern;  // pattern ending exactly at the state, or -1
    std::vector<std::uint32_t> order;   // states by depth (breadth first)

    explicit Automaton(const std::vector<std::string>& patterns);
};

EntrySet::Automaton::Automaton(const std::vector<std::string>& patterns)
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

    // The trie, with kNone for missing edges; state indices until the final premultiplication.
    std::vector<std::uint32_t> delta(width, kNone);
    pattern.assign(1, -1);
    states = 1;
    for (std::size_t pi = 0; pi < patterns.size(); ++pi) {
        std::uint32_t s = 0;
        for (unsigned char c : patterns[pi]) {
            std::uint32_t& next = delta[(std::size_t(s) << shift) + byteClass[c]];
            if (next == kNone) {
                next = std::uint32_t(states++);
                delta.resize(states * width, kNone);
                pattern.push_back(-1);
                s = std::uint32_t(states - 1);
            } else {
                s = next;
            }
        }
        pattern[s] = std::int32_t(pi);
    }

    fail.assign(states, 0);
    out.assign(states, kNone);
    order.reserve(states);
    order.push_back(0);
    for (std::size_t c = 0; c < width; ++c) {
        std::uint32_t& next = delta[c];
        if (c >= classes || next == kNone)
            next = 0;
        else
            order.push_back(next);
    }
    if (pattern[0] >= 0)
        out[0] = 0;
    for (std::size_t k = 1; k < order.size(); ++k) {
        const std::uint32_t s = order[k];
        const std::uint32_t f = fail[s];
        out[s] = pattern[s] >= 0 ? s : out[f];
        std::uint32_t* row = &delta[std::size_t(s) << shift];
        const std::uint32_t* failRow = &delta[std::size_t(f) << shift];
        for (std::size_t c = 0; c < width; ++c) {
            if (c < classes && row[c] != kNone) {
                // A child's failure state is where the parent's failure state goes on the same byte;
                // that row is complete already since it is shallower.
                fail[row[c]] = failRow[c];
                order.push_back(row[c]);
            } else {
                row[c] = c < classes ? failRow[c] : 0;
            }
        }
    }
    this->delta = HugeArray<std::uint32_t>(delta.size(), 0);
    for (std::size_t k = 0; k < delta.size(); ++k)
        this->delta.data()[k] = delta[k] << shift;
}

EntrySet::EntrySet(const std::vector<Entry>& entries)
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
        m_automaton = new Automaton(m_patterns);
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
        if (const std::uint64_t n = countPattern(std::string_view(data + from, len - from), m_set.m_patterns[0]))
            bump(0, n);
        return;
    }
    const std::size_t directMax = g_tuning.directMax ? g_tuning.directMax : m_set.m_automaton->states;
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
        if (const std::uint64_t n = countPattern(std::string_view(data + from, to - from), m_set.m_patterns[0]))
            bump(0, n);
        return;
    }
    const EntrySet::Automaton& a = *m_set.m_automaton;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < len; ++i) {
        s = a.delta[s + a.byteClass[bytes[i]]];
        if (i < border)
            continue;
        // The output chain runs from the longest pattern to the shortest: stop at the first one
        // that starts at or after the border.
        for (std::uint32_t o = a.out[s >> a.shift]; o != kNone; o = a.out[a.fail[o]]) {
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
    const std::uint32_t* delta = a.delta.data();
    const std::uint8_t* cls = a.byteClass.data();
    const unsigned shift = a.shift;
    std::uint32_t s = 0;
    std::size_t i = 0;
    for (; i < warm; ++i)
        s = delta[s + cls[data[i]]];
    for (; i < len; ++i) {
        s = delta[s + cls[data[i]]];
        for (std::uint32_t o = a.out[s >> shift]; o != kNone; o = a.out[a.fail[o]]) {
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
    if (m_hits.size() == 0)
        m_hits = HugeArray<std::uint64_t>(a.states * kWalkers, 0);
    m_hitsUsed = true;
    const std::uint32_t* delta = a.delta.data();
    const std::uint8_t* cls = a.byteClass.data();
    const unsigned hitShift = a.shift - 2; // premultiplied id -> state * kWalkers
    std::uint64_t* hits = m_hits.data();
    const std::size_t overlap = m_set.overlap();

    const std::size_t counted = len - warm;
    const std::size_t minPart = std::max(g_tuning.interleaveMin, overlap);
    const std::size_t walkers = counted >= kWalkers * std::max<std::size_t>(minPart, 1) ? kWalkers : 1;
    const std::size_t part = counted / walkers;

    std::uint32_t s[kWalkers] = {0, 0, 0, 0};
    const unsigned char* p[kWalkers];
    for (std::size_t j = 0; j < walkers; ++j) {
        const std::size_t begin = warm + j * part;
        for (std::size_t i = begin >= overlap ? begin - overlap : 0; i < begin; ++i)
            s[j] = delta[s[j] + cls[data[i]]];
        p[j] = data + begin;
    }
    if (walkers == kWalkers) {
        std::uint32_t s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
        const unsigned char *p0 = p[0], *p1 = p[1], *p2 = p[2], *p3 = p[3];
        for (std::size_t i = 0; i < part; ++i) {
            s0 = delta[s0 + cls[p0[i]]];
            s1 = delta[s1 + cls[p1[i]]];
            s2 = delta[s2 + cls[p2[i]]];
            s3 = delta[s3 + cls[p3[i]]];
            ++hits[(s0 >> hitShift) + 0];
            ++hits[(s1 >> hitShift) + 1];
            ++hits[(s2 >> hitShift) + 2];
            ++hits[(s3 >> hitShift) + 3];
        }
        s[3] = s3;
    }
    // The last walker also takes what the even split left over.
    const std::size_t last = walkers - 1;
    std::uint32_t st = s[last];
    for (const unsigned char* q = p[last] + (walkers == kWalkers ? part : 0); q < data + len; ++q) {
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
    std::uint64_t* acc = m_hits.data(); // the total of state s gathers in slot s * kWalkers
    for (std::size_t s = 0; s < a.states; ++s) {
        std::uint64_t* h = acc + s * kWalkers;
        h[0] += h[1] + h[2] + h[3];
        h[1] = h[2] = h[3] = 0;
    }
    // A state's hits count for every pattern on its failure chain: sum up from the deepest.
    for (std::size_t k = a.order.size(); k-- > 1;) {
        const std::uint32_t s = a.order[k];
        acc[std::size_t(a.fail[s]) * kWalkers] += acc[std::size_t(s) * kWalkers];
    }
    for (std::size_t s = 0; s < a.states; ++s) {
        if (a.pattern[s] >= 0)
            perPattern[std::size_t(a.pattern[s])] += acc[s * kWalkers];
        acc[s * kWalkers] = 0;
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
