#include "counting/CountRun.h"

#include "components/FileSystem.h"
#include "counting/EngineInternal.h"
#include "counting/TextSymbols.h"
#include "counting/Tuning.h"
#include "counting/Unicode.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace tallyfold {

namespace {

constexpr std::uint64_t kToEnd = ~std::uint64_t(0);

// Frees what a finished file held. clear() and `v = {}` (the initializer-list assignment) keep
// the capacity, which in a slot per file adds up to a per-pattern array for every file of the run.
template <typename Container> void release(Container& c)
{
    Container().swap(c);
}

void addInto(std::vector<std::uint64_t>& to, const std::vector<std::uint64_t>& from)
{
    if (to.size() < from.size())
        to.resize(from.size(), 0);
    for (std::size_t p = 0; p < from.size(); ++p)
        to[p] += from[p];
}

// How a file's bytes are read, decided by its first bytes (or by the setting alone).
struct FilePlan
{
    Decoding decoding = Decoding::Cp1252;
    Reading reading = kRead1252;
    bool undecided = false;     // Automatic without a mark: UTF-8 unless a byte is not valid UTF-8
    std::uint8_t textStart = 0; // the byte-order mark is not text
};

FilePlan planFor(TextEncoding encoding, std::string_view start)
{
    FilePlan plan;
    if (encoding == TextEncoding::Windows1252)
        return plan;
    const text::ByteOrderMark mark = text::byteOrderMark(start);
    plan.decoding = Decoding::Utf8;
    plan.reading = kReadUnicode;
    if (mark == text::ByteOrderMark::Utf8)
        plan.textStart = 3;
    else if (encoding == TextEncoding::Automatic && mark != text::ByteOrderMark::None) {
        plan.decoding = mark == text::ByteOrderMark::Utf16LE ? Decoding::Utf16LE : Decoding::Utf16BE;
        plan.textStart = 2;
    } else if (encoding == TextEncoding::Automatic) {
        plan.undecided = true;
    }
    return plan;
}

bool isUtf16(Decoding d)
{
    return d == Decoding::Utf16LE || d == Decoding::Utf16BE;
}

// One piece of work: a whole file read in order, or one segment of a large file read by offset.
struct Task
{
    std::size_t file = 0;
    std::shared_ptr<InputFile> input;
    bool sequential = true;
    std::uint64_t start = 0;
    std::uint64_t end = kToEnd;
    bool last = true;
    bool planned = false; // plan is known (segments); a file read in order plans at its first bytes
    FilePlan plan;
    bool mayMap = true;    // false when reading a file again that shrank while mapped
    bool only1252 = false; // bytes that were counted as UTF-8 in a file that turned out not to be
};

// Bytes [start, end) of a file counted as UTF-8 only: counted again as Windows-1252 if a byte of
// the file turns out not to be valid UTF-8.
struct Recount
{
    std::uint64_t start = 0;
    std::uint64_t end = kToEnd;
    bool last = false; // the text ends there
};

// What one reading of a file (or of one of its segments) gave.
struct ReadingResult
{
    std::vector<std::uint64_t> perPattern;
    // Counts found with the entry sets of the readings (Automatic, guessed files): those of the
    // UTF-8 set (whose ASCII counts are alike in either reading), and of the Windows-1252 set.
    std::vector<std::uint64_t> perUtf8, per1252;
    std::uint64_t chars = 0;
    std::string head; // one-count mode: the first symbols of the text (and its CR LF)
    std::string tail; // ... and the last ones
    bool raw = false; // ... or, from a guessed file, its first and last bytes (no CR LF)
};

struct Slot
{
    bool ready = false;
    bool failed = false;
    bool planned = false;
    bool notUtf8 = false;   // some byte was not valid UTF-8: an undecided file is Windows-1252
    bool counted = false;   // the task's counts are in its readings, not left in the counter
    bool guessLeft = false; // ... or left in the spare counters: a whole file, its reading known
    FilePlan plan;
    FileResult result;
    std::size_t pending = 0; // tasks not finished
    // What the plan's reading gave; a file whose encoding is not yet known keeps its Windows-1252
    // reading apart, so that the slot of every other file holds one.
    ReadingResult own;
    std::unique_ptr<ReadingResult> other;
    std::vector<Recount> recounts;

    bool holds(Reading r) const { return plan.undecided || r == plan.reading; }
    ReadingResult& reading(Reading r)
    {
        if (!plan.undecided || r == kReadUnicode)
            return own;
        if (!other)
            other = std::make_unique<ReadingResult>();
        return *other;
    }
};

// One-count mode: the counts of the files a worker has counted whole, kept in its counter
// (Counter::hold) rather than gathered into the totals after each file, which for a large automaton
// costs a pass over its states; they are added once, when the worker has nothing left to count.
struct HeldCounts
{
    bool any = false;
    Reading reading = kRead1252; // the reading they count for
};

// A worker's block buffer, kept from task to task. Its bytes are left as they come: a mapped file
// touches only the few it carries between blocks, and zeroing the rest faulted in a megabyte of
// pages per worker at every start.
class ReadBuffer
{
public:
    char* atLeast(std::size_t size)
    {
        if (size > m_size) {
            m_bytes = std::make_unique_for_overwrite<char[]>(size);
            m_size = size;
        }
        return m_bytes.get();
    }

private:
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_size = 0;
};

// A worker's counters besides the run's own, made when first needed.
struct SpareCounters
{
    std::unique_ptr<Counter> second; // the other reading of a file whose encoding is not yet known
    std::unique_ptr<Counter> ascii;  // Automatic: ASCII before a file's first other byte
    std::unique_ptr<Counter> utf8;   // ... bytes taken for UTF-8 while they are valid
    std::unique_ptr<Counter> cp;     // ... and for Windows-1252 once a byte is not

    // Drops what was counted (a cancelled run, a file that failed).
    void drop()
    {
        for (Counter* c : {second.get(), ascii.get(), utf8.get(), cp.get()})
            if (c)
                c->dropCounts();
    }
};

// One worker as the run's end sees it. inIo is set around every open and read, which may block
// for good (a FIFO without a writer, a hung network mount); a worker found there when the run
// ends is left to finish on its own instead of being waited for.
struct Seat
{
    std::thread thread;
    std::atomic<bool> inIo{false};
    bool finished = false; // under the run's mutex
};

} // namespace

struct CountRun::State
{
    std::vector<std::string> files;
    std::vector<Entry> entries;
    RunOptions options;
    std::function<void()> onReady;

    std::once_flag built;
    std::atomic<bool> building{false};     // a worker has come to build the automaton
    std::atomic<std::size_t> nextAhead{0}; // the next file to be read ahead while it is built
    std::unique_ptr<EntrySet> set;
    // Automatic, separate counts: the entries as the UTF-8 and the Windows-1252 settings compile
    // them. A file without a mark is counted with the first while its bytes are valid UTF-8, with
    // the second from its first byte that is not; bytes taken for UTF-8 in a file that turns out
    // not to be are counted again. One set walked at a time, no bigger than either reading needs.
    std::unique_ptr<EntrySet> asUtf8, as1252;
    std::string buildError;

    mutable std::mutex mutex;
    std::condition_variable changed; // for the workers, and for the end of the run
    // For the caller's take() and totals(): a result or the totals became ready, or the run was
    // cancelled. Apart from `changed`, so that a worker's every step does not wake the caller.
    std::condition_variable resultsChanged;
    std::atomic<bool> cancelled{false};
    std::atomic<std::uint64_t> counted{0};
    // noteUtf8: the first file known to look like UTF-8; files after it need no look, files before
    // it still do, so that the first such file in file order is always found.
    std::atomic<std::size_t> firstUtf8{std::size_t(-1)};

    std::vector<Slot> slots;
    std::size_t window = 2;
    std::size_t nextOpen = 0;
    std::size_t opening = 0; // files being opened, outside the lock
    std::size_t nextTake = 0;
    // Large files whose segments are being handed out, the front one first; its start is the
    // next segment's.
    std::deque<Task> segmented;
    std::uint64_t segmentSize = 0;
    std::uint64_t tailSegment = 0; // the smallest segment, for the run's last bytes
    // Files that shrank while mapped, to be read again from the start the ordinary way.
    std::deque<Task> again;
    std::size_t maxCarry = 0; // the widest context any file's reading needs

    // One-count mode: files are joined in order once they are ready.
    std::size_t nextJoin = 0;
    bool totalsDone = false;
    std::size_t holders = 0; // workers whose counter holds counts not yet in totals
    bool emptyAnnounced = false;
    std::vector<std::uint64_t> totals[2];              // per reading
    std::vector<std::uint64_t> totalsUtf8, totals1252; // ... and of the readings' sets, from guessed files
    std::uint64_t totalChars = 0;
    std::string carry; // last symbols of the files joined so far
    std::string head;  // first symbols of the files joined so far, at least keep() when there are
    std::uint64_t joinedFiles = 0;
    std::unique_ptr<Counter> joiner;

    std::unique_ptr<Seat[]> seats;
    std::size_t seatCount = 0;

    // onReady is never called once the run is destroyed: the caller may be gone by then, while a
    // worker left blocked in a read still holds this state.
    std::mutex wakeMutex;
    bool wakesStopped = false;

    void build();
    void readAheadFirst(Seat& seat);
    void work(Seat& seat);
    bool nextTask(Task& task, std::unique_lock<std::mutex>& lock, Seat& seat, int& wakes);
    void nextSegment(Task& task);
    bool runTask(Task& task, Counter& counter, SpareCounters& spare, ReadBuffer& buffer, Slot& out,
                 Seat& seat);
    bool guesses(const Task& task) const;
    void recount(std::size_t i, const Task& task);
    template <typename Feed>
    bool countMapped(const Task& task, Feed& feeder, std::uint64_t& pos, std::size_t& carry, char* buf,
                     std::size_t context, std::size_t block, Slot& out);
    void readAgain(std::size_t i, const Task& task);
    // The file of a task that may map it shrank while mapped: what its tasks count is dropped.
    static bool shrankWhileMapped(const Task& task) { return task.mayMap && task.input->shrank(); }
    void noteFirstBlock(const Task& task, const char* data, std::size_t n, bool complete, Slot& out);
    bool finishTask(Task& task, Slot& done, Counter& counter, SpareCounters& spare, std::size_t& held,
                    HeldCounts& kept, int& wakes);
    void addHeld(Counter& counter, HeldCounts& kept, std::unique_lock<std::mutex>& lock, int& wakes);
    void fail(std::size_t i, const std::string& error, int& wakes);
    void complete(std::size_t i, int& wakes);
    void join(int& wakes);
    std::size_t keep() const; // symbols of head and tail a file keeps for the joining
    // Bytes of head and tail a guessed file keeps, enough for keep() symbols in either reading.
    std::size_t rawKeep() const { return 4 * keep() + 8; }
    std::string symbolsOf(Reading r, const std::string& raw, bool head) const;
    std::size_t carryBytes(const FilePlan& plan) const;
    std::size_t carryBytes(const EntrySet& by, const FilePlan& plan) const;
    void wake(int wakes)
    {
        if (!onReady || wakes == 0)
            return;
        std::lock_guard lock(wakeMutex);
        if (!wakesStopped)
            for (int k = 0; k < wakes; ++k)
                onReady();
    }
    // Marks the start of a call that may block; false when the run is cancelled and the call
    // should not be made. Checked after the mark, so that an end of the run either sees the
    // mark or is seen here.
    bool enterIo(Seat& seat)
    {
        seat.inIo = true;
        if (!cancelled)
            return true;
        seat.inIo = false;
        return false;
    }
};

namespace {

// Symbols of head and tail a file keeps for the joining. Bytes matched as they are may begin
// inside a character; three more keep that out of reach.
std::size_t keptSymbols(const EntrySet& set)
{
    return set.overlap() + (set.readsUtf8() ? 3 : 0);
}

// Joins the next text (a file, or a shard of files) to the text so far, of which head and carry
// are the first and last symbols: adds the occurrences that cross between them into `into`, and
// moves head and carry on.
void joinNext(Counter& joiner, std::size_t kept, std::string& head, std::string& carry,
              const std::string& nextHead, std::string nextTail, std::vector<std::uint64_t>& into)
{
    if (head.size() < kept)
        head += nextHead;
    std::string span = carry + nextHead;
    joiner.feedCrossing(span.data(), span.size(), carry.size());
    joiner.flushInto(into);
    // A head shorter than kept is the whole text: the carry then reaches further back.
    if (nextHead.size() >= kept)
        carry = std::move(nextTail);
    else
        carry = span.substr(span.size() - std::min(span.size(), kept));
}

} // namespace

std::size_t CountRun::State::keep() const
{
    return keptSymbols(*set);
}

// Bytes of context a block needs: its symbols' worth, or, for text decoded into symbols, enough
// characters of up to four bytes each plus a character cut at either end.
std::size_t CountRun::State::carryBytes(const FilePlan& plan) const
{
    std::size_t bytes = carryBytes(*set, plan);
    if (asUtf8 && plan.undecided) {
        FilePlan utf8;
        utf8.decoding = Decoding::Utf8;
        utf8.reading = kReadUnicode;
        bytes = std::max({bytes, carryBytes(*asUtf8, utf8), carryBytes(*as1252, FilePlan{}),
                          options.separate ? 0 : rawKeep()});
    }
    return bytes;
}

std::size_t CountRun::State::carryBytes(const EntrySet& by, const FilePlan& plan) const
{
    const std::size_t overlap = by.overlap();
    if (!by.readsUtf8())
        return overlap;
    // Characters are found even without a pattern (the empty entry counts them): a character cut
    // by a block's end is read again from the next block's context.
    const bool decoded = plan.decoding != Decoding::Utf8 ||
                         (by.rules(plan.decoding).fold && !by.spellsCase()) || by.rules(plan.decoding).tags ||
                         (plan.undecided && !by.bothForms());
    const std::size_t bytes = decoded ? 4 * (overlap + 8) : overlap + 3;
    return (bytes + 1) & ~std::size_t(1); // whole UTF-16 units
}

// A guessed file's first (head) or last bytes as the joining's symbols in reading r: keep()
// symbols, or the whole text's with its CR LF when it is shorter.
std::string CountRun::State::symbolsOf(Reading r, const std::string& raw, bool head) const
{
    const bool whole = raw.size() < rawKeep();
    std::string symbols;
    if (set->bothForms()) {
        // Bytes matched as they are: Windows-1252 meets the others as characters.
        symbols = r == kRead1252 ? cp1252ToUtf8(raw) : raw;
    } else {
        const Decoding decoding = r == kRead1252 ? Decoding::Cp1252 : Decoding::Utf8;
        const auto* data = reinterpret_cast<const unsigned char*>(raw.data());
        BufferSpan span;
        span.size = raw.size();
        span.to = head && !whole ? decidedEnd(decoding, data, raw.size()) : raw.size();
        span.textStart = head || whole;
        span.textEnd = !head || whole;
        symbols.resize(toSymbols(set->rules(decoding), data, span, symbols).length);
    }
    if (!head || whole)
        symbols += "\r\n";
    const std::size_t kept = keep();
    if (symbols.size() > kept)
        symbols = head ? symbols.substr(0, kept) : symbols.substr(symbols.size() - kept);
    return symbols;
}

void CountRun::State::build()
{
    try {
        set = std::make_unique<EntrySet>(entries, options.tuning, options.match);
        joiner = std::make_unique<Counter>(*set);
        totals[0].assign(set->patternCount(), 0);
        totals[1].assign(set->patternCount(), 0);
        // Past Tuning::guessStatesMax the entries are compiled once, and a file without a mark goes
        // through that set alone.
        if (options.match.encoding == TextEncoding::Automatic && !set->readingsAgree() &&
            set->stateCount() < options.tuning.guessStatesMax) {
            MatchOptions match = options.match;
            match.encoding = TextEncoding::Utf8;
            asUtf8 = std::make_unique<EntrySet>(entries, options.tuning, match);
            match.encoding = TextEncoding::Windows1252;
            as1252 = std::make_unique<EntrySet>(entries, options.tuning, match);
            totalsUtf8.assign(asUtf8->patternCount(), 0);
            totals1252.assign(as1252->patternCount(), 0);
        }
        // Segments must hold a whole head and tail, and whole UTF-16 units.
        FilePlan widest;
        widest.decoding = Decoding::Utf16LE;
        maxCarry = carryBytes(widest);
        FilePlan undecided = planFor(TextEncoding::Automatic, {});
        maxCarry = std::max(maxCarry, carryBytes(undecided));
        const std::uint64_t least = std::max<std::uint64_t>(maxCarry, keep()) + 1;
        segmentSize = std::max<std::uint64_t>(std::max<std::uint64_t>(options.tuning.segmentSize, 1), least);
        segmentSize += segmentSize & 1;
        tailSegment =
            std::min<std::uint64_t>(segmentSize, std::max<std::uint64_t>(options.tuning.blockSize, least));
        tailSegment += tailSegment & 1;
    } catch (const std::exception& e) {
        buildError = e.what();
    }
}

// The first files the workers will open (as many as they may hold at once), a segment's worth of
// each, asked for ahead. A file that cannot be read is left to its opening, which reports it.
void CountRun::State::readAheadFirst(Seat& seat)
{
    const std::size_t count = std::min(files.size(), window);
    for (std::size_t i = nextAhead++; i < count; i = nextAhead++) {
        if (options.dashIsStdin && files[i] == "-")
            continue;
        if (!enterIo(seat)) // a look at a file may wait (a hung network mount)
            return;
        readAhead(files[i], options.tuning.segmentSize);
        seat.inIo = false;
    }
}

void CountRun::State::work(Seat& seat)
{
    // One worker compiles the entries; the others meanwhile have the system read the first files,
    // so that their bytes come from the disk while the automaton is being compiled.
    if (building.exchange(true))
        readAheadFirst(seat);
    std::call_once(built, [this] { build(); });
    int wakes = 0;
    if (!set) {
        // The entries could not be compiled: every file reports why.
        std::lock_guard lock(mutex);
        while (nextOpen < files.size())
            fail(nextOpen++, buildError, wakes);
    }
    if (files.empty()) {
        std::lock_guard lock(mutex);
        if (!emptyAnnounced) {
            emptyAnnounced = true;
            wakes = 1;
        }
    }
    wake(wakes);
    if (!set)
        return;
    Counter counter(*set);
    SpareCounters spare;
    ReadBuffer buffer;
    std::size_t held = 0; // segments counted into counter but not yet flushed
    HeldCounts kept;
    Task task;
    bool next = false; // task holds the next segment already
    for (;;) {
        wakes = 0;
        if (!next) {
            std::unique_lock lock(mutex);
            const bool got = nextTask(task, lock, seat, wakes);
            if (!got) {
                if (kept.any && !cancelled)
                    addHeld(counter, kept, lock, wakes);
                lock.unlock();
                wake(wakes);
                return;
            }
        }
        wake(wakes);
        Slot done;
        if (!runTask(task, counter, spare, buffer, done, seat)) {
            counter.dropCounts(); // cancelled: drop what was counted
            spare.drop();
            return;
        }
        wakes = 0;
        next = finishTask(task, done, counter, spare, held, kept, wakes);
        wake(wakes);
    }
}

bool CountRun::State::nextTask(Task& task, std::unique_lock<std::mutex>& lock, Seat& seat, int& wakes)
{
    for (;;) {
        if (cancelled)
            return false;
        if (!again.empty()) {
            task = std::move(again.front());
            again.pop_front();
            return true;
        }
        if (!segmented.empty()) {
            nextSegment(task);
            return true;
        }
        if (nextOpen >= files.size()) {
            if (opening == 0)
                return false;
            changed.wait(lock); // a file being opened may still be cut into segments
            continue;
        }
        // Results not yet taken (or joined) hold memory: stay a bounded number of files ahead.
        const std::size_t base = options.separate ? nextTake : nextJoin;
        if (nextOpen >= base + window) {
            changed.wait(lock);
            continue;
        }
        const std::size_t i = nextOpen++;
        ++opening;
        // Opening may block for good (a FIFO without a writer): never while holding the lock
        // that the caller's ready() and take() wait on, nor with a failed file unannounced.
        lock.unlock();
        wake(wakes);
        wakes = 0;
        std::shared_ptr<InputFile> input;
        std::string error;
        FilePlan plan;
        std::int64_t size = -1;
        // A large file is cut into segments that any worker may take, so one file uses every
        // core; so is the last file, so that the cores finish together.
        const bool last = i + 1 == files.size() && seatCount > 1;
        auto segments = [&] {
            return size >= 0 &&
                   (std::uint64_t(size) > segmentSize || (last && std::uint64_t(size) >= 2 * tailSegment));
        };
        if (enterIo(seat)) {
            const std::string& path = files[i];
            try {
                input = std::make_shared<InputFile>(
                    options.dashIsStdin && path == "-" ? InputFile::standardInput() : InputFile(path));
                size = input->size();
                if (segments()) {
                    // Every segment must know how the file is read: its first bytes tell.
                    char start[4] = {};
                    const std::size_t got = input->readAt(0, start, sizeof start);
                    plan = planFor(options.match.encoding, std::string_view(start, got));
                }
            } catch (const std::exception& e) {
                input.reset();
                error = e.what();
            }
            seat.inIo = false;
        }
        lock.lock();
        --opening;
        changed.notify_all();
        if (cancelled)
            return false;
        if (!input) {
            fail(i, error, wakes);
            continue;
        }
        task = Task{};
        task.file = i;
        task.input = input;
        if (!segments()) {
            slots[i].pending = 1;
            return true;
        }
        Slot& slot = slots[i];
        slot.plan = plan;
        slot.planned = true;
        slot.pending = 1; // until its last segment is handed out
        task.sequential = false;
        task.planned = true;
        task.plan = plan;
        task.start = plan.textStart;
        task.end = std::max<std::uint64_t>(std::uint64_t(size), plan.textStart);
        segmented.push_back(task);
    }
}

// Called with the lock held while segmented is not empty.
void CountRun::State::nextSegment(Task& task)
{
    Task& file = segmented.front();
    std::uint64_t length = segmentSize;
    if (nextOpen >= files.size() && segmented.size() == 1 && seatCount > 1) { // the run's last bytes
        length = std::clamp((file.end - file.start) / (2 * seatCount), tailSegment, segmentSize);
        length += length & 1; // whole UTF-16 units
    }
    task = file;
    task.end = std::min(file.end, file.start + length);
    task.last = task.end == file.end;
    file.start = task.end;
    Slot& slot = slots[file.file];
    ++slot.pending;
    if (task.last) {
        --slot.pending;
        segmented.pop_front();
    }
}

namespace {

// One task's reading of its bytes: hands each block to the counters in the symbols the entries
// are matched in, and keeps the characters, the head and the tail of each reading. A file whose
// encoding is not yet known (Automatic, no mark) is read both ways once a byte outside ASCII
// appears, until a byte that is not valid UTF-8 rules UTF-8 out, unless the bytes are matched as
// they are for both forms of every entry.
class Feeder
{
public:
    enum class Mode {
        Bytes,   // the bytes as they are: Windows-1252 symbols
        AsIs,    // UTF-8 bytes as they are
        Decoded, // decoded into UTF-8 symbols (ASCII blocks as they are where the rules allow)
        Both,    // not yet known: UTF-8 and Windows-1252 decoded side by side
        Guess,   // not yet known: UTF-8 while valid, then Windows-1252, each with its own entry set
    };

    // Guess mode: the entries compiled for each reading, a counter on each, and where in the file the
    // task's text begins. With only1252 the bytes were taken for UTF-8 before and are counted again.
    struct Guessing
    {
        const EntrySet* asUtf8 = nullptr;
        const EntrySet* as1252 = nullptr;
        Counter* ascii = nullptr;
        Counter* utf8 = nullptr;
        Counter* cp = nullptr;
        std::uint64_t start = 0;
        bool only1252 = false;
        std::size_t context = 0; // bytes of context a block needs
        std::size_t part = 1;    // bytes walked and then checked at a time, while still in the caches
        bool joined = false;     // one-count mode: the CR LF after the text counts, head and tail kept
        std::size_t rawKeep = 0; // ... as this many bytes
        bool whole = false;      // the task reads the whole file
    };

    Feeder(const EntrySet& set, const FilePlan& plan, bool joined, std::size_t keep, bool atTextStart,
           Counter& counter, Counter* second)
        : m_set(set), m_plan(plan), m_joined(joined), m_keep(keep), m_mode(modeOf(set, plan)),
          m_headOpen(atTextStart), m_counter(counter), m_second(second)
    {
    }

    Feeder(const EntrySet& set, const FilePlan& plan, bool atTextStart, Counter& counter,
           const Guessing& guess)
        : Feeder(set, plan, guess.joined, guess.rawKeep, atTextStart, counter, nullptr)
    {
        m_mode = Mode::Guess;
        FilePlan utf8 = plan;
        utf8.decoding = Decoding::Utf8;
        utf8.reading = kReadUnicode;
        utf8.undecided = false;
        FilePlan cp = utf8;
        cp.decoding = Decoding::Cp1252;
        cp.reading = kRead1252;
        m_asciiFeed = std::make_unique<Feeder>(*guess.asUtf8, utf8, guess.joined, 0, atTextStart,
                                               *guess.ascii, nullptr);
        m_utf8Feed =
            std::make_unique<Feeder>(*guess.asUtf8, utf8, guess.joined, 0, atTextStart, *guess.utf8, nullptr);
        m_cpFeed =
            std::make_unique<Feeder>(*guess.as1252, cp, guess.joined, 0, atTextStart, *guess.cp, nullptr);
        m_guess = guess;
        m_offset = m_forkAt = m_switchAt = guess.start;
        m_forked = m_notUtf8 = guess.only1252;
    }

    static Mode modeOf(const EntrySet& set, const FilePlan& plan)
    {
        if (!set.readsUtf8())
            return Mode::Bytes;
        if (plan.undecided && !set.bothForms())
            return Mode::Both;
        const SymbolRules rules = set.rules(plan.decoding);
        if (plan.decoding == Decoding::Utf8 && (!rules.fold || set.spellsCase()) && !rules.tags)
            return Mode::AsIs;
        return Mode::Decoded;
    }
    static bool twoCounters(const EntrySet& set, const FilePlan& plan)
    {
        return modeOf(set, plan) == Mode::Both;
    }

    // data[0, warm) is context; the text starts at data[0] when textStart and ends at data[n]
    // when textEnd. data has room for two more bytes.
    void feed(unsigned char* data, std::size_t n, std::size_t warm, bool textStart, bool textEnd)
    {
        switch (m_mode) {
        case Mode::Bytes:
            feedBytes(m_counter, m_plan.reading, data, n, warm, textEnd);
            return;
        case Mode::AsIs:
            feedAsIs(data, n, warm, textStart, textEnd);
            return;
        case Mode::Decoded:
            if (!isUtf16(m_plan.decoding) && allAscii(data, n))
                feedBytes(m_counter, m_plan.reading, data, n, warm, textEnd);
            else
                feedDecoded(m_counter, m_set.rules(m_plan.decoding), m_plan.reading, data, n, warm, textStart,
                            textEnd);
            return;
        case Mode::Both:
            feedBoth(data, n, warm, textStart, textEnd);
            return;
        case Mode::Guess:
            feedGuess(data, n, warm, textStart, textEnd);
            return;
        }
    }

    // Adds what the task gave to out. The counts of a single counter stay in it (the caller
    // flushes them, or holds them for the next segment); two counters are flushed here.
    void finish(Slot& out)
    {
        if (m_mode == Mode::Guess) {
            finishGuess(out);
            return;
        }
        if (m_mode == Mode::Both && !m_forked)
            m_result[kRead1252] = m_result[kReadUnicode]; // ASCII only: both readings alike
        out.notUtf8 = m_notUtf8;
        out.counted = m_mode == Mode::Both;
        for (const Reading r : {kRead1252, kReadUnicode}) {
            if (!out.holds(r))
                continue;
            ReadingResult& to = out.reading(r);
            to.chars = m_result[r].chars;
            to.head = std::move(m_result[r].head);
            to.tail = std::move(m_result[r].tail);
        }
        if (m_mode != Mode::Both)
            return;
        ReadingResult& unicode = out.reading(kReadUnicode);
        ReadingResult& bytes = out.reading(kRead1252);
        unicode.perPattern.assign(m_set.patternCount(), 0);
        m_counter.flushInto(unicode.perPattern);
        if (!m_forked) {
            bytes.perPattern = unicode.perPattern;
            return;
        }
        if (m_notUtf8)
            unicode.perPattern.clear(); // counted as UTF-8 until a byte ruled it out: dropped
        else
            addInto(unicode.perPattern, m_prefix);
        bytes.perPattern.assign(m_set.patternCount(), 0);
        m_second->flushInto(bytes.perPattern);
        addInto(bytes.perPattern, m_prefix);
    }

private:
    // The task's symbols of one reading: the first ones of the text kept as the head, the last
    // ones of its last block as the tail.
    void keepSymbols(Reading r, const char* symbols, std::size_t len, std::size_t warm, bool textEnd)
    {
        if (!m_joined)
            return;
        ReadingResult& out = m_result[r];
        if (m_headOpen) {
            const std::size_t room = m_keep - std::min(m_keep, out.head.size());
            out.head.append(symbols + warm, std::min(room, len - warm));
        }
        if (textEnd) {
            const std::size_t k = std::min(m_keep, len);
            out.tail.assign(symbols + len - k, k);
        }
    }

    void feedBytes(Counter& counter, Reading r, unsigned char* data, std::size_t n, std::size_t warm,
                   bool textEnd)
    {
        const std::size_t text = n;
        if (textEnd && m_joined) {
            data[n++] = '\r';
            data[n++] = '\n';
        }
        counter.feed(reinterpret_cast<const char*>(data), n, warm, PieceEdges{textEnd});
        m_result[r].chars += text - warm;
        keepSymbols(r, reinterpret_cast<const char*>(data), n, warm, textEnd);
    }

    // UTF-8 matched as it is: blocks end before a character they cut short.
    void feedAsIs(unsigned char* data, std::size_t n, std::size_t warm, bool textStart, bool textEnd)
    {
        BufferSpan span;
        span.from = warm == 0 ? 0 : decidedEnd(Decoding::Utf8, data, warm);
        span.to = textEnd ? n : decidedEnd(Decoding::Utf8, data, n);
        span.size = n;
        span.textStart = textStart;
        span.textEnd = textEnd;
        std::size_t len = span.to;
        if (textEnd && m_joined) {
            data[len++] = '\r';
            data[len++] = '\n';
        }
        m_counter.feed(reinterpret_cast<const char*>(data), len, span.from, PieceEdges{textEnd});
        // After the walk, which brought the bytes into the caches: checked there, they cost little.
        if (m_set.needsChars()) {
            const SymbolPiece piece = scanUtf8(data, span);
            m_result[kReadUnicode].chars += piece.chars;
            m_result[kRead1252].chars += n - warm;
            m_notUtf8 |= piece.invalid;
        } else if (m_plan.undecided && !m_notUtf8 && !m_set.readingsAgree()) {
            // Only whether it is UTF-8 matters, until a byte says it is not.
            m_notUtf8 = !validUtf8(data + span.from, span.to - span.from);
        }
        const auto* symbols = reinterpret_cast<const char*>(data);
        keepSymbols(kReadUnicode, symbols, len, span.from, textEnd);
        if (m_plan.undecided)
            keepSymbols(kRead1252, symbols, len, span.from, textEnd);
    }

    BufferSpan spanOf(Decoding decoding, const unsigned char* data, std::size_t n, std::size_t warm,
                      bool textStart, bool textEnd) const
    {
        BufferSpan span;
        span.from = warm == 0 ? 0 : decidedEnd(decoding, data, warm);
        span.to = textEnd ? n : decidedEnd(decoding, data, n);
        span.size = n;
        span.textStart = textStart;
        span.textEnd = textEnd;
        span.lineEnd = textEnd && m_joined;
        return span;
    }

    // Returns false (feeding nothing) when asked to stop at an invalid character.
    bool feedDecoded(Counter& counter, const SymbolRules& rules, Reading r, const unsigned char* data,
                     std::size_t n, std::size_t warm, bool textStart, bool textEnd,
                     bool stopIfInvalid = false)
    {
        // One buffer per worker thread, kept from task to task: grown for each task's feeder, it
        // was filled anew (five bytes per byte of a block) and its pages faulted in at every
        // segment. It is used only within this call.
        thread_local std::string symbols;
        const SymbolPiece piece =
            toSymbols(rules, data, spanOf(rules.decoding, data, n, warm, textStart, textEnd), symbols);
        if (piece.invalid && stopIfInvalid)
            return false;
        counter.feed(symbols.data(), piece.length, piece.warm, PieceEdges{textEnd});
        m_result[r].chars += piece.chars;
        keepSymbols(r, symbols.data(), piece.length, piece.warm, textEnd);
        return true;
    }

    void feedBoth(unsigned char* data, std::size_t n, std::size_t warm, bool textStart, bool textEnd)
    {
        const bool ascii = allAscii(data, n);
        if (!m_forked && !ascii) {
            // From here on the two readings differ: what they share so far is kept once.
            m_forked = true;
            m_prefix.assign(m_set.patternCount(), 0);
            m_counter.flushInto(m_prefix);
            m_result[kRead1252] = m_result[kReadUnicode];
        }
        if (!m_forked) {
            // ASCII reads alike both ways, and is matched as it is.
            feedBytes(m_counter, kReadUnicode, data, n, warm, textEnd);
            return;
        }
        if (!m_notUtf8 && !feedDecoded(m_counter, m_set.rules(Decoding::Utf8), kReadUnicode, data, n, warm,
                                       textStart, textEnd, true))
            m_notUtf8 = true; // the UTF-8 counts are dropped in finish()
        if (ascii)
            feedBytes(*m_second, kRead1252, data, n, warm, textEnd);
        else
            feedDecoded(*m_second, m_set.rules(Decoding::Cp1252), kRead1252, data, n, warm, textStart,
                        textEnd);
    }

    // Each block counts for the UTF-8 entries until one is not valid UTF-8: from that block on,
    // every block counts for the Windows-1252 entries. Blocks of ASCII (their context too) before
    // the first other byte read alike both ways and count for both.
    void feedGuess(unsigned char* data, std::size_t n, std::size_t warm, bool textStart, bool textEnd)
    {
        const std::uint64_t at = m_offset; // where data[warm] lies in the file
        m_textEnded |= textEnd;
        m_offset += n - warm;
        if (m_joined)
            keepBytes(data, n, warm);
        if (!m_notUtf8) {
            if (!m_forked && allAscii(data, n)) {
                m_asciiFeed->feed(data, n, warm, textStart, textEnd);
                return;
            }
            if (!m_forked) {
                m_forked = true;
                m_forkAt = at;
            }
            // Checked in parts right after each part's walk, which brought its bytes into the
            // caches; what an invalid block gave as UTF-8 is dropped with the rest of that reading.
            bool valid = true;
            for (std::size_t from = warm; valid;) {
                const std::size_t to = n - from > m_guess.part + m_guess.part / 2 ? from + m_guess.part : n;
                const std::size_t context = std::min(from, m_guess.context);
                unsigned char* part = data + from - context;
                const std::size_t len = to - from + context;
                const bool start = textStart && from == warm, end = textEnd && to == n;
                m_utf8Feed->feed(part, len, context, start, end);
                const BufferSpan span = spanOf(Decoding::Utf8, part, len, context, start, end);
                valid = validUtf8(part + span.from, span.to - span.from);
                if (to == n)
                    break;
                from = to;
            }
            if (valid)
                return;
            m_notUtf8 = true;
            m_switchAt = at;
        }
        m_cpFeed->feed(data, n, warm, textStart, textEnd);
    }

    // The first and last bytes of the text, the same in either reading; made into symbols once
    // the file's reading is known.
    void keepBytes(const unsigned char* data, std::size_t n, std::size_t warm)
    {
        const auto* bytes = reinterpret_cast<const char*>(data);
        if (!m_fed) // the bytes before the task, for a tail that ends soon after them
            m_rawTail.assign(bytes + warm - std::min(warm, m_keep), std::min(warm, m_keep));
        m_fed = true;
        if (m_headOpen && m_rawHead.size() < m_keep)
            m_rawHead.append(bytes + warm, std::min(n - warm, m_keep - m_rawHead.size()));
        if (n - warm >= m_keep) {
            m_rawTail.assign(bytes + n - m_keep, m_keep);
        } else {
            m_rawTail.append(bytes + warm, n - warm);
            if (m_rawTail.size() > m_keep)
                m_rawTail.erase(0, m_rawTail.size() - m_keep);
        }
    }

    void finishGuess(Slot& out)
    {
        out.notUtf8 = m_notUtf8;
        ReadingResult& unicode = out.reading(kReadUnicode);
        ReadingResult& bytes = out.reading(kRead1252);
        const std::uint64_t asciiChars = m_asciiFeed->m_result[kReadUnicode].chars;
        unicode.chars = asciiChars + m_utf8Feed->m_result[kReadUnicode].chars;
        bytes.chars = asciiChars + m_cpFeed->m_result[kRead1252].chars;
        for (ReadingResult* r : {&unicode, &bytes}) {
            r->raw = true;
            r->head = m_rawHead;
            if (m_textEnded)
                r->tail = m_rawTail;
        }
        // What was taken for UTF-8 is counted again as Windows-1252 if the file is not UTF-8: at
        // once when this task found that out, else when another one does.
        const std::uint64_t end = m_notUtf8 ? m_switchAt : m_offset;
        const bool again = m_forked && end > m_forkAt && !m_guess.only1252 && (m_notUtf8 || !m_guess.whole);
        if (again)
            out.recounts.push_back(Recount{m_forkAt, end, !m_notUtf8 && m_textEnded});
        // A whole file whose reading is known leaves its counts in the counters, for the joined
        // totals to take at once.
        out.guessLeft = m_guess.whole && m_guess.joined && !again;
        out.counted = !out.guessLeft;
        if (out.guessLeft)
            return;
        // The ASCII before the first other byte counts for both readings; a whole file whose
        // reading is known keeps only that one's counts.
        const bool onlyUtf8 = m_guess.whole && !again && !m_notUtf8;
        const bool only1252 = m_guess.whole && !again && m_notUtf8;
        std::vector<std::uint64_t>& ascii = only1252 ? bytes.perUtf8 : unicode.perUtf8;
        ascii.assign(m_guess.asUtf8->patternCount(), 0);
        m_guess.ascii->flushInto(ascii);
        if (!onlyUtf8 && !only1252)
            bytes.perUtf8 = unicode.perUtf8;
        if (only1252) {
            m_guess.utf8->dropCounts();
        } else {
            m_guess.utf8->flushInto(unicode.perUtf8);
        }
        if (onlyUtf8) {
            m_guess.cp->dropCounts();
        } else {
            bytes.per1252.assign(m_guess.as1252->patternCount(), 0);
            m_guess.cp->flushInto(bytes.per1252);
        }
    }

    const EntrySet& m_set;
    FilePlan m_plan;
    bool m_joined;
    std::size_t m_keep;
    Mode m_mode;
    bool m_headOpen; // the task began at the text's start and the head is still being kept
    Counter& m_counter;
    Counter* m_second;
    bool m_forked = false;
    bool m_notUtf8 = false;
    std::vector<std::uint64_t> m_prefix; // counted before the readings parted
    ReadingResult m_result[2];
    // Guess mode
    Guessing m_guess;
    std::unique_ptr<Feeder> m_asciiFeed, m_utf8Feed, m_cpFeed;
    std::uint64_t m_offset = 0;   // where the next block's own bytes lie in the file
    std::uint64_t m_forkAt = 0;   // ... the first block with a byte outside ASCII
    std::uint64_t m_switchAt = 0; // ... the first block that is not valid UTF-8
    bool m_textEnded = false;
    std::string m_rawHead, m_rawTail; // one-count mode: the text's first and last bytes
    bool m_fed = false;
};

} // namespace

// noteUtf8: whether a file's first block looks like UTF-8 text, until the first such file in file
// order is known.
void CountRun::State::noteFirstBlock(const Task& task, const char* data, std::size_t n, bool complete,
                                     Slot& out)
{
    if (!options.noteUtf8 || task.file >= firstUtf8 ||
        !text::looksLikeUtf8(std::string_view(data, n), complete))
        return;
    out.result.looksUtf8 = true;
    std::size_t seen = firstUtf8;
    while (task.file < seen && !firstUtf8.compare_exchange_weak(seen, task.file)) {
    }
}

// Counts the task's bytes of a regular file in place, through a mapping, as far as the file held
// them at opening; pos and carry then stand where the reads go on (bytes a growing file gained,
// an odd last UTF-16 byte, and the CR LF), with the last carry bytes copied into buf. False when
// the file cannot be mapped (nothing is counted then).
template <typename Feed>
bool CountRun::State::countMapped(const Task& task, Feed& feeder, std::uint64_t& pos, std::size_t& carry,
                                  char* buf, std::size_t context, std::size_t block, Slot& out)
{
    const FilePlan& plan = task.plan;
    std::uint64_t end = std::min(task.end, std::uint64_t(task.input->size()));
    if (isUtf16(plan.decoding) && end > plan.textStart)
        end -= (end - plan.textStart) & 1; // whole units: a last odd byte is read with the line end
    if (pos >= end)
        return false;
    const std::uint64_t from = pos - std::min<std::uint64_t>(context, pos - plan.textStart);
    std::optional<MappedBytes> mapped;
    try {
        mapped.emplace(*task.input, from, std::size_t(end - from));
    } catch (const FsError&) {
        return false; // read instead
    }
    // The mapping is read only; its pieces never end the text, so nothing is written after them.
    const auto at = [&](std::uint64_t offset) {
        return reinterpret_cast<unsigned char*>(const_cast<char*>(mapped->data())) + (offset - from);
    };
    carry = std::size_t(pos - from);
    while (pos < end && !task.input->shrank()) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(block, end - pos));
        const bool textStart = pos - carry == plan.textStart;
        if (textStart)
            noteFirstBlock(task, reinterpret_cast<const char*>(at(pos)), n, false, out);
        feeder.feed(at(pos) - carry, carry + n, carry, textStart, false);
        pos += n;
        counted.fetch_add(n, std::memory_order_relaxed);
        carry = std::size_t(std::min<std::uint64_t>(context, pos - from));
        if (cancelled)
            return true;
    }
    std::memcpy(buf, at(pos) - carry, carry);
    return true;
}

// Reads and counts one task's bytes in blocks; the last bytes of each block are kept as the next
// block's context. A regular file large enough is counted in place instead, and what it gained
// since its opening is read after. Returns false when cancelled.
bool CountRun::State::runTask(Task& task, Counter& counter, SpareCounters& spare, ReadBuffer& buffer,
                              Slot& out, Seat& seat)
{
    const bool joined = !options.separate;
    // A file read in order is planned by its first block: four bytes at least (and whole UTF-16
    // units) when a byte-order mark may decide; otherwise a block as any other, since a read
    // returns only once it has them all (a FIFO's first byte must be able to go alone).
    const std::size_t firstBlock =
        options.match.encoding == TextEncoding::Windows1252
            ? std::max<std::size_t>(options.tuning.blockSize, 1)
            : (std::max<std::size_t>(options.tuning.blockSize, 4) + 1) & ~std::size_t(1);
    // Room for the widest context and block any reading may use, and a CR LF.
    char* buf =
        buffer.atLeast(maxCarry + std::max(firstBlock, std::max(options.tuning.blockSize, maxCarry) + 1) + 2);
    std::size_t carry = 0;
    std::uint64_t pos = task.start;
    if (shrankWhileMapped(task))
        return !cancelled; // its file is read again from the start: nothing here counts
    try {
        const std::int64_t size = task.input->size();
        const bool mayMap = task.mayMap && size >= 0 && std::uint64_t(size) >= options.tuning.mapMin;
        // The first bytes plan a file read in order: a mapped file's by offset, another's as its
        // first block, from which the mark, if any, is dropped.
        std::size_t got = 0;
        bool firstRead = false;
        if (!task.planned) {
            if (!enterIo(seat))
                return false;
            if (mayMap) {
                char start[4] = {};
                const std::size_t n = task.input->readAt(0, start, sizeof start);
                task.plan = planFor(options.match.encoding, std::string_view(start, n));
                pos = std::min<std::uint64_t>(task.plan.textStart, n);
            } else {
                got = task.input->read(buf, firstBlock);
                pos += got;
                counted.fetch_add(got, std::memory_order_relaxed);
                task.plan = planFor(options.match.encoding, std::string_view(buf, got));
                const std::size_t mark = std::size_t(std::min<std::uint64_t>(task.plan.textStart, got));
                if (mark > 0) {
                    std::memmove(buf, buf + mark, got - mark);
                    got -= mark;
                }
                firstRead = true;
            }
            seat.inIo = false;
            task.planned = true;
        }
        const FilePlan& plan = task.plan;
        out.plan = plan;
        out.planned = true;
        const std::size_t context = carryBytes(plan);
        std::size_t block = std::max<std::size_t>({options.tuning.blockSize, context, 1});
        block += block & 1; // whole UTF-16 units
        const bool atTextStart = task.sequential || task.start == plan.textStart;
        std::optional<Feeder> made;
        if (guesses(task)) {
            if (!spare.ascii)
                spare.ascii = std::make_unique<Counter>(*asUtf8);
            if (!spare.utf8)
                spare.utf8 = std::make_unique<Counter>(*asUtf8);
            if (!spare.cp)
                spare.cp = std::make_unique<Counter>(*as1252);
            made.emplace(*set, plan, atTextStart, counter,
                         Feeder::Guessing{asUtf8.get(), as1252.get(), spare.ascii.get(), spare.utf8.get(),
                                          spare.cp.get(), task.sequential ? plan.textStart : task.start,
                                          task.only1252, context,
                                          16 * std::max<std::size_t>(options.tuning.interleaveMin, 1), joined,
                                          rawKeep(), task.sequential});
        } else if (Feeder::twoCounters(*set, plan) && !spare.second) {
            spare.second = std::make_unique<Counter>(*set);
        }
        if (!made)
            made.emplace(*set, plan, joined, keep(), atTextStart, counter, spare.second.get());
        Feeder& feeder = *made;

        // Mapped, the reads that follow go by offset, from where the mapping ended; so do those of
        // a file planned by offset (a mapping it could not have).
        const bool mapped =
            mayMap && !firstRead && countMapped(task, feeder, pos, carry, buf, context, block, out);
        const bool byOffset = !task.sequential || !firstRead;
        if (mapped && (cancelled || shrankWhileMapped(task))) {
            feeder.finish(out); // what was counted is dropped with the file's other tasks
            return !cancelled;
        }
        std::uint64_t bufPos = pos - carry; // where buf[0] lies in the file
        if (!mapped && !task.sequential && task.start > plan.textStart) {
            carry = std::size_t(std::min<std::uint64_t>(context, task.start - plan.textStart));
            if (!enterIo(seat))
                return false;
            const std::size_t got = task.input->readAt(task.start - carry, buf, carry);
            seat.inIo = false;
            if (got < carry)
                carry = 0; // the file shrank under us: nothing before to join with
            bufPos = task.start - carry;
        } else if (!mapped && task.sequential) {
            bufPos = plan.textStart;
        }
        bool firstRound = true;
        for (;;) {
            std::size_t n = 0;
            bool atEnd = false;
            if (firstRead && firstRound) {
                // The first block is read already.
                n = got;
                atEnd = got + std::size_t(std::min<std::uint64_t>(plan.textStart, pos)) < firstBlock;
            } else {
                const std::size_t want = std::size_t(std::min<std::uint64_t>(block, task.end - pos));
                std::size_t fresh = 0;
                if (want > 0) {
                    if (!enterIo(seat))
                        return false;
                    fresh = byOffset ? task.input->readAt(pos, buf + carry, want)
                                     : task.input->read(buf + carry, want);
                    seat.inIo = false;
                }
                pos += fresh;
                counted.fetch_add(fresh, std::memory_order_relaxed);
                n = carry + fresh;
                atEnd = fresh < want || (!task.sequential && pos >= task.end);
            }
            if (firstRound && bufPos == plan.textStart)
                noteFirstBlock(task, buf, n, atEnd, out);
            firstRound = false;
            feeder.feed(reinterpret_cast<unsigned char*>(buf), n, carry, bufPos == plan.textStart,
                        atEnd && task.last);
            const std::size_t keepBytes = std::min(context, n);
            std::memmove(buf, buf + n - keepBytes, keepBytes);
            bufPos += n - keepBytes;
            carry = keepBytes;
            if (atEnd)
                break;
            if (cancelled)
                return false;
        }
        feeder.finish(out);
    } catch (const std::exception& e) {
        seat.inIo = false;
        out.failed = true;
        out.result.ok = false;
        out.result.error = e.what();
        spare.drop();
    }
    return !cancelled;
}

// Returns true when task was replaced by the next segment of the same file: its counts then stay
// in the counter, since a flush costs a pass over every state of the automaton (large ones: as
// much as counting a megabyte), and are flushed once with the last segment this worker takes.
bool CountRun::State::finishTask(Task& task, Slot& done, Counter& counter, SpareCounters& spare,
                                 std::size_t& held, HeldCounts& kept, int& wakes)
{
    auto mergeReadings = [&](Slot& slot) {
        slot.notUtf8 |= done.notUtf8;
        slot.result.looksUtf8 |= done.result.looksUtf8;
        for (const Reading r : {kRead1252, kReadUnicode}) {
            if (!done.holds(r))
                continue;
            ReadingResult& to = slot.reading(r);
            ReadingResult& from = done.reading(r);
            to.chars += from.chars;
            to.raw |= from.raw;
            if (task.start == slot.plan.textStart || task.sequential)
                to.head = std::move(from.head);
            if (task.last)
                to.tail = std::move(from.tail);
            addInto(to.perPattern, from.perPattern);
            addInto(to.perUtf8, from.perUtf8);
            addInto(to.per1252, from.per1252);
        }
        slot.recounts.insert(slot.recounts.end(), done.recounts.begin(), done.recounts.end());
    };
    if (!task.sequential && !done.failed && !done.counted) {
        std::lock_guard lock(mutex);
        if (!segmented.empty() && segmented.front().file == task.file && !cancelled) {
            mergeReadings(slots[task.file]);
            ++held;
            nextSegment(task);
            return true;
        }
    }
    // The counts still in the counter belong to the plan's reading, or to both when the bytes
    // were matched as they are for both forms.
    const Reading fixed = done.plan.reading;
    const bool undecided = done.plan.undecided;
    // Counting into a private vector first keeps the lock short. One-count mode holds a whole
    // file's counts in the counter for the totals (addHeld); they stay apart from the next file's
    // until then, so that what a file that fails has counted can still be dropped alone.
    // A file that shrank while mapped is read again once all its tasks are through, and what they
    // counted is dropped.
    std::vector<std::uint64_t> own;
    const bool direct =
        !options.separate && task.sequential && !done.failed && !done.counted && !shrankWhileMapped(task);
    if (!direct && !done.counted) {
        own.assign(set->patternCount(), 0);
        counter.flushInto(own);
    }
    const Reading directReading = undecided ? (done.notUtf8 ? kRead1252 : kReadUnicode) : fixed;
    std::vector<std::uint64_t> otherReading; // held counts for the other reading's totals
    if (direct && kept.any && kept.reading != directReading) {
        otherReading.assign(set->patternCount(), 0);
        counter.flushHeldInto(otherReading);
    }
    if (direct)
        counter.hold();
    std::lock_guard lock(mutex);
    if (!otherReading.empty())
        addInto(totals[kept.reading], otherReading);
    if (direct) {
        if (!std::exchange(kept.any, true))
            ++holders;
        kept.reading = directReading;
    }
    Slot& slot = slots[task.file];
    if (!slot.planned) {
        slot.plan = done.plan;
        slot.planned = done.planned;
    }
    // A guessed file's counts are in the readings' own sets; whole files go to the totals at once.
    if (done.guessLeft && direct) {
        spare.ascii->flushInto(totalsUtf8);
        if (done.notUtf8) {
            spare.utf8->dropCounts();
            spare.cp->flushInto(totals1252);
        } else {
            spare.utf8->flushInto(totalsUtf8);
            spare.cp->dropCounts();
        }
    } else if (done.guessLeft) {
        spare.drop(); // its file is read again
    }
    if (done.failed && !slot.failed) {
        slot.failed = true;
        slot.result = std::move(done.result);
    }
    if (!done.failed) {
        if (!own.empty()) {
            if (undecided) {
                addInto(done.reading(kRead1252).perPattern, own);
                addInto(done.reading(kReadUnicode).perPattern, own);
            } else {
                addInto(done.reading(fixed).perPattern, own);
            }
        }
        mergeReadings(slot);
    }
    slot.pending -= held + 1;
    held = 0;
    if (slot.pending == 0 && !slot.failed && shrankWhileMapped(task))
        readAgain(task.file, task);
    else if (slot.pending == 0 && !slot.failed && slot.notUtf8 && !slot.recounts.empty())
        recount(task.file, task);
    else if (slot.pending == 0)
        complete(task.file, wakes);
    return false;
}

// Called with the lock held: adds what the worker's counter holds to the totals. The lock is let go
// meanwhile, since gathering the counts of a large automaton takes a pass over its states.
void CountRun::State::addHeld(Counter& counter, HeldCounts& kept, std::unique_lock<std::mutex>& lock,
                              int& wakes)
{
    lock.unlock();
    std::vector<std::uint64_t> sum(set->patternCount(), 0);
    counter.flushHeldInto(sum);
    lock.lock();
    addInto(totals[kept.reading], sum);
    kept.any = false;
    --holders;
    if (holders == 0 && nextJoin == slots.size() && !totalsDone) {
        totalsDone = true;
        ++wakes;
    }
    resultsChanged.notify_all();
}

// Called with the lock held: file i shrank while mapped, and every task of it is through.
void CountRun::State::readAgain(std::size_t i, const Task& task)
{
    Slot& slot = slots[i];
    slot.own = ReadingResult{};
    slot.other.reset();
    slot.recounts.clear();
    slot.notUtf8 = false;
    slot.pending = 1;
    // In order from the start, as a file that was never mapped: a mapped file's reads all go by
    // offset, so its own position is still at the start.
    Task whole;
    whole.file = i;
    whole.input = task.input;
    whole.mayMap = false;
    again.push_back(std::move(whole));
    changed.notify_all();
}

// Automatic, separate counts: a file without a mark is guessed to be UTF-8 when it can be read
// again by offset, should bytes taken for UTF-8 have to be counted again.
bool CountRun::State::guesses(const Task& task) const
{
    return asUtf8 && task.plan.undecided && task.input->size() >= 0;
}

// Called with the lock held: file i is not UTF-8, and every task of it is through; the bytes
// that were taken for UTF-8 are counted again as Windows-1252.
void CountRun::State::recount(std::size_t i, const Task& task)
{
    Slot& slot = slots[i];
    slot.pending = slot.recounts.size();
    for (const Recount& r : slot.recounts) {
        Task again1252;
        again1252.file = i;
        again1252.input = task.input;
        again1252.sequential = false;
        again1252.start = r.start;
        again1252.end = r.end;
        again1252.last = r.last;
        again1252.planned = true;
        again1252.plan = slot.plan;
        again1252.mayMap = task.mayMap;
        again1252.only1252 = true;
        again.push_back(std::move(again1252));
    }
    slot.recounts.clear();
    changed.notify_all();
}

void CountRun::State::fail(std::size_t i, const std::string& error, int& wakes)
{
    Slot& slot = slots[i];
    slot.failed = true;
    slot.result.ok = false;
    slot.result.error = error;
    complete(i, wakes);
}

// Called with the lock held once every task of file i is done.
void CountRun::State::complete(std::size_t i, int& wakes)
{
    Slot& slot = slots[i];
    const Reading r = slot.plan.undecided ? (slot.notUtf8 ? kRead1252 : kReadUnicode) : slot.plan.reading;
    ReadingResult& chosen = slot.reading(r);
    if (slot.failed) {
        release(slot.result.counts);
    } else if (options.separate) {
        chosen.perPattern.resize(set->patternCount(), 0);
        slot.result.counts = set->entryCounts(chosen.perPattern, chosen.chars, r);
        if (!chosen.perUtf8.empty())
            asUtf8->addEntryCounts(chosen.perUtf8, kReadUnicode, slot.result.counts);
        if (!chosen.per1252.empty())
            as1252->addEntryCounts(chosen.per1252, kRead1252, slot.result.counts);
    } else {
        chosen.chars += 2; // the CR LF that follows every file in the joined text
        addInto(totals[r], chosen.perPattern);
        addInto(totalsUtf8, chosen.perUtf8);
        addInto(totals1252, chosen.per1252);
        if (chosen.raw) {
            chosen.head = symbolsOf(r, chosen.head, true);
            chosen.tail = symbolsOf(r, chosen.tail, false);
        } else if (set->bothForms() && r == kRead1252) {
            // Files read as Windows-1252 but joined as UTF-8 symbols meet the others as characters.
            chosen.head = cp1252ToUtf8(chosen.head);
            chosen.tail = cp1252ToUtf8(chosen.tail);
        }
        // The chosen reading's head and tail go to the joining; the other's are dropped.
        if (&chosen != &slot.own) {
            slot.own.head = std::move(chosen.head);
            slot.own.tail = std::move(chosen.tail);
            slot.own.chars = chosen.chars;
        }
    }
    release(slot.own.perPattern);
    release(slot.own.perUtf8);
    release(slot.own.per1252);
    slot.recounts.clear();
    if (slot.failed || options.separate) {
        release(slot.own.head);
        release(slot.own.tail);
    }
    slot.other.reset();
    slot.ready = true;
    ++wakes;
    if (!options.separate)
        join(wakes);
    changed.notify_all();
    resultsChanged.notify_all();
}

// One-count mode: adds, in file order, the occurrences that cross from the files before into
// each file, which no single file's count can see.
void CountRun::State::join(int& wakes)
{
    const std::size_t overlap = set ? set->overlap() : 0;
    const std::size_t kept = set ? keep() : 0;
    const Reading crossing = set && set->readsUtf8() ? kReadUnicode : kRead1252;
    while (nextJoin < slots.size() && slots[nextJoin].ready) {
        Slot& slot = slots[nextJoin++];
        if (slot.failed)
            continue;
        ReadingResult& joined = slot.own;
        ++joinedFiles;
        if (overlap > 0)
            joinNext(*joiner, kept, head, carry, joined.head, std::move(joined.tail), totals[crossing]);
        totalChars += joined.chars;
        release(joined.head);
        release(joined.tail);
    }
    if (nextJoin == slots.size() && !totalsDone && holders == 0) {
        totalsDone = true;
        ++wakes;
    }
}

CountRun::CountRun(std::vector<std::string> files, std::vector<Entry> entries, RunOptions options,
                   std::function<void()> onReady)
    : m_state(std::make_shared<State>())
{
    State& st = *m_state;
    st.files = std::move(files);
    st.entries = std::move(entries);
    st.options = options;
    st.onReady = std::move(onReady);
    st.slots.resize(st.files.size());
    unsigned threads = options.threads ? options.threads : std::thread::hardware_concurrency();
    threads = std::max(threads, 1u);
    st.window = std::max<std::size_t>(2, 2 * std::size_t(threads));
    if (st.files.empty())
        st.totalsDone = true;
    st.seats = std::make_unique<Seat[]>(threads);
    st.seatCount = threads;
    for (unsigned t = 0; t < threads; ++t) {
        // Each worker shares the state, which then outlives a run that leaves it blocked.
        st.seats[t].thread = std::thread([state = m_state, t] {
            Seat& seat = state->seats[t];
            state->work(seat);
            {
                std::lock_guard lock(state->mutex);
                seat.finished = true;
            }
            state->changed.notify_all();
        });
    }
}

CountRun::~CountRun()
{
    cancel();
    State& st = *m_state;
    // A cancelled worker ends at its next check, except in an open or a read that may never
    // return; those are not waited for. They end on their own when the call returns (the
    // operating system ends them with the process otherwise) and call back nobody.
    std::unique_lock lock(st.mutex);
    auto settled = [&] {
        for (std::size_t t = 0; t < st.seatCount; ++t)
            if (!st.seats[t].finished && !st.seats[t].inIo)
                return false;
        return true;
    };
    st.changed.wait(lock, settled);
    std::vector<bool> finished(st.seatCount);
    for (std::size_t t = 0; t < st.seatCount; ++t)
        finished[t] = st.seats[t].finished;
    lock.unlock();
    {
        // Waits for a call in progress; the caller may be gone once this returns.
        std::lock_guard wakeLock(st.wakeMutex);
        st.wakesStopped = true;
    }
    for (std::size_t t = 0; t < st.seatCount; ++t) {
        if (finished[t])
            st.seats[t].thread.join();
        else
            st.seats[t].thread.detach();
    }
}

std::size_t CountRun::fileCount() const
{
    return m_state->files.size();
}

bool CountRun::ready(std::size_t i) const
{
    std::lock_guard lock(m_state->mutex);
    return i < m_state->slots.size() && m_state->slots[i].ready;
}

FileResult CountRun::take(std::size_t i)
{
    State& st = *m_state;
    std::unique_lock lock(st.mutex);
    st.resultsChanged.wait(lock, [&] { return st.slots[i].ready || st.cancelled; });
    if (!st.slots[i].ready)
        return FileResult{false, "Cancelled", {}};
    FileResult result = std::move(st.slots[i].result);
    st.nextTake = std::max(st.nextTake, i + 1);
    st.changed.notify_all();
    return result;
}

bool CountRun::totalsReady() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->totalsDone;
}

std::vector<std::uint64_t> CountRun::totals()
{
    State& st = *m_state;
    std::unique_lock lock(st.mutex);
    st.resultsChanged.wait(lock, [&] { return st.totalsDone || st.cancelled; });
    if (st.files.empty() || !st.totalsDone || !st.set)
        return std::vector<std::uint64_t>(st.entries.size(), 0);
    // Each file added to the totals of the reading it was read in; the empty entry counts the
    // characters of the joined text.
    std::vector<std::uint64_t> counts =
        st.set->entryCounts(std::vector<std::uint64_t>(st.set->patternCount(), 0), st.totalChars);
    st.set->addEntryCounts(st.totals[kRead1252], kRead1252, counts);
    st.set->addEntryCounts(st.totals[kReadUnicode], kReadUnicode, counts);
    if (st.asUtf8) {
        st.asUtf8->addEntryCounts(st.totalsUtf8, kReadUnicode, counts);
        st.as1252->addEntryCounts(st.totals1252, kRead1252, counts);
    }
    return counts;
}

ShardCounts CountRun::shardCounts()
{
    ShardCounts shard;
    shard.counts = totals();
    State& st = *m_state;
    std::lock_guard lock(st.mutex);
    if (!st.totalsDone)
        return shard;
    shard.files = st.joinedFiles;
    shard.chars = st.totalChars;
    shard.head = st.head;
    shard.tail = st.carry;
    return shard;
}

struct ShardJoin::State
{
    std::vector<Entry> entries;
    EntrySet set;
    Counter joiner{set};
    std::size_t kept = 0;
    std::vector<bool> empty; // per entry: the empty entry, counted from the characters
    std::vector<std::uint64_t> crossing;
    ShardCounts joined;
    bool tooMany = false; // a sum passed the largest count

    State(const std::vector<Entry>& e, const MatchOptions& match) : entries(e), set(entries, Tuning{}, match)
    {
        kept = keptSymbols(set);
        const std::vector<std::uint64_t> oneChar =
            set.entryCounts(std::vector<std::uint64_t>(set.patternCount(), 0), 1);
        for (const std::uint64_t n : oneChar)
            empty.push_back(n != 0);
        crossing.assign(set.patternCount(), 0);
        joined.counts.assign(entries.size(), 0);
    }
};

ShardJoin::ShardJoin(const std::vector<Entry>& entries, const MatchOptions& match)
    : m_state(std::make_unique<State>(entries, match))
{
}

ShardJoin::~ShardJoin() = default;

namespace {

// Adds n to sum unless that passes the largest count; then sets tooMany and leaves sum.
void addCount(std::uint64_t& sum, std::uint64_t n, bool& tooMany)
{
    if (n > std::numeric_limits<std::uint64_t>::max() - sum)
        tooMany = true;
    else
        sum += n;
}

} // namespace

// The run's own join (joinNext) with a shard in place of a file: the crossings
// start in the carry and end in the shard's head.
void ShardJoin::add(const ShardCounts& shard)
{
    State& p = *m_state;
    ShardCounts& to = p.joined;
    for (std::size_t i = 0; i < to.counts.size() && i < shard.counts.size(); ++i)
        addCount(to.counts[i], shard.counts[i], p.tooMany);
    addCount(to.files, shard.files, p.tooMany);
    addCount(to.chars, shard.chars, p.tooMany);
    if (shard.files == 0 || p.set.overlap() == 0)
        return;
    joinNext(p.joiner, p.kept, to.head, to.tail, shard.head, shard.tail, p.crossing);
}

std::optional<ShardCounts> ShardJoin::result() const
{
    const State& p = *m_state;
    ShardCounts all = p.joined;
    // The empty entry counts one more than the characters.
    bool tooMany = p.tooMany || all.chars == std::numeric_limits<std::uint64_t>::max();
    const Reading crossing = p.set.readsUtf8() ? kReadUnicode : kRead1252;
    std::vector<std::uint64_t> added(all.counts.size(), 0);
    p.set.addEntryCounts(p.crossing, crossing, added);
    const std::vector<std::uint64_t> byChars =
        p.set.entryCounts(std::vector<std::uint64_t>(p.set.patternCount(), 0), all.chars);
    for (std::size_t i = 0; i < all.counts.size(); ++i) {
        if (p.empty[i])
            all.counts[i] = byChars[i];
        else
            addCount(all.counts[i], added[i], tooMany);
    }
    if (tooMany)
        return std::nullopt;
    return all;
}

std::uint64_t CountRun::bytesCounted() const
{
    return m_state->counted.load(std::memory_order_relaxed);
}

void CountRun::cancel()
{
    State& st = *m_state;
    {
        std::lock_guard lock(st.mutex);
        st.cancelled = true;
    }
    st.changed.notify_all();
    st.resultsChanged.notify_all();
}

} // namespace tallyfold
