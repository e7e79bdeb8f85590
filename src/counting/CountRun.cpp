#include "counting/CountRun.h"

#include "components/FileSystem.h"
#include "counting/EngineInternal.h"
#include "counting/Tuning.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace tallyfold {

namespace {

constexpr std::uint64_t kToEnd = ~std::uint64_t(0);

// Frees what a finished file held. clear() and `v = {}` (the initializer-list assignment) keep
// the capacity, which in a slot per file adds up to a per-pattern array for every file of the run.
template <typename Container> void release(Container& c)
{
    Container().swap(c);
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
    bool mayMap = true; // false when reading a file again that shrank while mapped
};

struct Slot
{
    bool ready = false;
    bool failed = false;
    FileResult result;
    std::size_t pending = 0;  // tasks not finished
    std::uint64_t length = 0; // bytes read
    std::vector<std::uint64_t> perPattern;
    std::string head; // one-count mode: first overlap() bytes of the file and its CR LF
    std::string tail; // ... and the last ones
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
    std::unique_ptr<EntrySet> set;
    std::string buildError;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> cancelled{false};
    std::atomic<std::uint64_t> counted{0};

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

    // One-count mode: files are joined in order once they are ready.
    std::size_t nextJoin = 0;
    bool totalsDone = false;
    bool emptyAnnounced = false;
    std::vector<std::uint64_t> totals;
    std::uint64_t totalLength = 0;
    std::string carry; // last overlap() bytes of the files joined so far
    std::unique_ptr<Counter> joiner;

    std::unique_ptr<Seat[]> seats;
    std::size_t seatCount = 0;

    // onReady is never called once the run is destroyed: the caller may be gone by then, while a
    // worker left blocked in a read still holds this state.
    std::mutex wakeMutex;
    bool wakesStopped = false;

    void build();
    void work(Seat& seat);
    bool nextTask(Task& task, std::unique_lock<std::mutex>& lock, Seat& seat, int& wakes);
    void nextSegment(Task& task);
    bool runTask(const Task& task, Counter& counter, std::vector<char>& buffer, Slot& out, Seat& seat);
    bool countMapped(const Task& task, Counter& counter, std::uint64_t& pos, std::size_t& carry, char* buf,
                     Slot& out);
    void readAgain(std::size_t i, const Task& task);
    // The file of a task that may map it shrank while mapped: what its tasks count is dropped.
    static bool shrankWhileMapped(const Task& task) { return task.mayMap && task.input->shrank(); }
    bool finishTask(Task& task, Slot& done, Counter& counter, std::size_t& held, int& wakes);
    void fail(std::size_t i, const std::string& error, int& wakes);
    void complete(std::size_t i, int& wakes);
    void join(int& wakes);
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

void CountRun::State::build()
{
    try {
        set = std::make_unique<EntrySet>(entries, options.tuning);
        joiner = std::make_unique<Counter>(*set);
        totals.assign(set->patternCount(), 0);
        // Segments must hold a whole head and tail of overlap() bytes.
        segmentSize = std::max<std::uint64_t>(std::max<std::uint64_t>(options.tuning.segmentSize, 1),
                                              set->overlap() + 1);
        tailSegment = std::min<std::uint64_t>(
            segmentSize, std::max<std::uint64_t>(options.tuning.blockSize, set->overlap() + 1));
    } catch (const std::exception& e) {
        buildError = e.what();
    }
}

void CountRun::State::work(Seat& seat)
{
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
    std::vector<char> buffer;
    std::size_t held = 0; // segments counted into counter but not yet flushed
    Task task;
    bool next = false; // task holds the next segment already
    for (;;) {
        wakes = 0;
        if (!next) {
            std::unique_lock lock(mutex);
            const bool got = nextTask(task, lock, seat, wakes);
            if (!got) {
                lock.unlock();
                wake(wakes);
                return;
            }
        }
        wake(wakes);
        Slot done;
        if (!runTask(task, counter, buffer, done, seat)) {
            std::vector<std::uint64_t> scratch(set->patternCount(), 0);
            counter.flushInto(scratch); // cancelled: drop what was counted
            return;
        }
        wakes = 0;
        next = finishTask(task, done, counter, held, wakes);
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
        if (enterIo(seat)) {
            const std::string& path = files[i];
            try {
                input = std::make_shared<InputFile>(
                    options.dashIsStdin && path == "-" ? InputFile::standardInput() : InputFile(path));
            } catch (const std::exception& e) {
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
        const std::int64_t size = input->size();
        // A large file is cut into segments that any worker may take, so one file uses every
        // core; so is the last file, so that the cores finish together.
        const bool last = i + 1 == files.size() && seatCount > 1;
        if (size < 0 ||
            (std::uint64_t(size) <= segmentSize && !(last && std::uint64_t(size) >= 2 * tailSegment))) {
            slots[i].pending = 1;
            return true;
        }
        Slot& slot = slots[i];
        slot.pending = 1; // until its last segment is handed out
        slot.perPattern.assign(set->patternCount(), 0);
        task.sequential = false;
        task.start = 0;
        task.end = std::uint64_t(size);
        segmented.push_back(task);
    }
}

// Called with the lock held while segmented is not empty.
void CountRun::State::nextSegment(Task& task)
{
    Task& file = segmented.front();
    std::uint64_t length = segmentSize;
    if (nextOpen >= files.size() && segmented.size() == 1 && seatCount > 1) // the run's last bytes
        length = std::clamp((file.end - file.start) / (2 * seatCount), tailSegment, segmentSize);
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

// Counts the task's bytes of a regular file in place, through a mapping, as far as the file held
// them at opening; pos and carry then stand where the reads go on (bytes a growing file gained,
// and the CR LF), with the last carry bytes copied into buf. False when the file cannot be
// mapped (nothing is counted then) or is too small to gain from it.
bool CountRun::State::countMapped(const Task& task, Counter& counter, std::uint64_t& pos, std::size_t& carry,
                                  char* buf, Slot& out)
{
    const std::int64_t size = task.input->size();
    const std::size_t overlap = set->overlap();
    // A whole file maps only beyond overlap(), so that its first piece holds a whole head.
    if (!task.mayMap || size < 0 || std::uint64_t(size) < options.tuning.mapMin ||
        std::uint64_t(size) <= overlap)
        return false;
    const std::uint64_t end = std::min(task.end, std::uint64_t(size));
    if (pos >= end)
        return false;
    const std::size_t block = std::max<std::size_t>({options.tuning.blockSize, overlap, 1});
    const std::uint64_t from = pos - std::min<std::uint64_t>(overlap, pos);
    std::optional<MappedBytes> mapped;
    try {
        mapped.emplace(*task.input, from, std::size_t(end - from));
    } catch (const FsError&) {
        return false; // read instead
    }
    const auto at = [&](std::uint64_t offset) { return mapped->data() + (offset - from); };
    carry = std::size_t(pos - from);
    while (pos < end && !task.input->shrank()) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(block, end - pos));
        counter.feed(at(pos) - carry, carry + n, carry);
        if (pos == 0 && !options.separate)
            out.head.assign(at(0), std::min(n, overlap));
        pos += n;
        out.length += n;
        counted.fetch_add(n, std::memory_order_relaxed);
        carry = std::size_t(std::min<std::uint64_t>(overlap, pos - from));
        if (cancelled)
            return true;
    }
    std::memcpy(buf, at(pos) - carry, carry);
    return true;
}

// Reads and counts one task's bytes in blocks; the last overlap() bytes of each block are kept as
// the next block's context. Returns false when cancelled.
bool CountRun::State::runTask(const Task& task, Counter& counter, std::vector<char>& buffer, Slot& out,
                              Seat& seat)
{
    const std::size_t overlap = set->overlap();
    const std::size_t block = std::max<std::size_t>({options.tuning.blockSize, overlap, 1});
    const bool joined = !options.separate;
    buffer.resize(overlap + block + 2);
    char* buf = buffer.data();
    std::size_t carry = 0;
    std::uint64_t pos = task.start;
    if (shrankWhileMapped(task))
        return !cancelled; // its file is read again from the start: nothing here counts
    try {
        // Mapped, the reads that follow go by offset, from where the mapping ended.
        const bool mapped = countMapped(task, counter, pos, carry, buf, out);
        const bool byOffset = mapped || !task.sequential;
        if (mapped && (cancelled || shrankWhileMapped(task)))
            return !cancelled;
        if (!mapped && !task.sequential && task.start > 0) {
            carry = std::size_t(std::min<std::uint64_t>(overlap, task.start));
            if (!enterIo(seat))
                return false;
            const std::size_t got = task.input->readAt(task.start - carry, buf, carry);
            seat.inIo = false;
            if (got < carry)
                carry = 0; // the file shrank under us: nothing before to join with
        }
        bool first = !mapped;
        for (;;) {
            const std::size_t want =
                task.sequential ? block : std::size_t(std::min<std::uint64_t>(block, task.end - pos));
            std::size_t got = 0;
            if (want > 0) {
                if (!enterIo(seat))
                    return false;
                got = byOffset ? task.input->readAt(pos, buf + carry, want)
                               : task.input->read(buf + carry, want);
                seat.inIo = false;
            }
            pos += got;
            out.length += got;
            counted.fetch_add(got, std::memory_order_relaxed);
            const bool atEnd = got < want || (!task.sequential && pos >= task.end);
            std::size_t n = carry + got;
            if (atEnd && joined && task.last) {
                buf[n++] = '\r';
                buf[n++] = '\n';
            }
            counter.feed(buf, n, carry);
            if (first && joined && task.start == 0)
                out.head.assign(buf, std::min(n, overlap));
            first = false;
            const std::size_t keep = std::min(overlap, n);
            std::memmove(buf, buf + n - keep, keep);
            carry = keep;
            if (atEnd)
                break;
            if (cancelled)
                return false;
        }
        if (joined && task.last)
            out.tail.assign(buf, carry);
    } catch (const std::exception& e) {
        seat.inIo = false;
        out.failed = true;
        out.result.ok = false;
        out.result.error = e.what();
    }
    return !cancelled;
}

// Returns true when task was replaced by the next segment of the same file: its counts then stay
// in the counter, since a flush costs a pass over every state of the automaton (large ones: as
// much as counting a megabyte), and are flushed once with the last segment this worker takes.
bool CountRun::State::finishTask(Task& task, Slot& done, Counter& counter, std::size_t& held, int& wakes)
{
    if (!task.sequential && !done.failed) {
        std::lock_guard lock(mutex);
        if (!segmented.empty() && segmented.front().file == task.file && !cancelled) {
            Slot& slot = slots[task.file];
            slot.length += done.length;
            if (task.start == 0)
                slot.head = std::move(done.head);
            ++held;
            nextSegment(task);
            return true;
        }
    }
    // Counting into a private vector first keeps the lock short, except where the whole run's
    // totals take a single file's counts directly. A file that shrank while mapped is read again
    // once all its tasks are through, and what they counted is dropped.
    std::vector<std::uint64_t> own;
    const bool direct = !options.separate && task.sequential && !done.failed && !shrankWhileMapped(task);
    if (!direct) {
        own.assign(set->patternCount(), 0);
        counter.flushInto(own);
    }
    std::lock_guard lock(mutex);
    Slot& slot = slots[task.file];
    if (direct)
        counter.flushInto(totals);
    if (done.failed && !slot.failed) {
        slot.failed = true;
        slot.result = std::move(done.result);
    }
    if (!done.failed) {
        slot.length += done.length;
        if (task.sequential)
            slot.perPattern = std::move(own);
        else
            for (std::size_t p = 0; p < own.size(); ++p)
                slot.perPattern[p] += own[p];
        if (task.start == 0)
            slot.head = std::move(done.head);
        if (task.last)
            slot.tail = std::move(done.tail);
    }
    slot.pending -= held + 1;
    held = 0;
    if (slot.pending == 0 && !slot.failed && shrankWhileMapped(task))
        readAgain(task.file, task);
    else if (slot.pending == 0)
        complete(task.file, wakes);
    return false;
}

// Called with the lock held: file i shrank while mapped, and every task of it is through.
void CountRun::State::readAgain(std::size_t i, const Task& task)
{
    Slot& slot = slots[i];
    slot.length = 0;
    release(slot.perPattern);
    release(slot.head);
    release(slot.tail);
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
    if (slot.failed) {
        release(slot.result.counts);
        release(slot.head);
        release(slot.tail);
    } else if (options.separate) {
        slot.result.counts = set->entryCounts(slot.perPattern, slot.length);
    } else {
        slot.length += 2; // the CR LF that follows every file in the joined text
        for (std::size_t p = 0; p < slot.perPattern.size(); ++p)
            totals[p] += slot.perPattern[p];
    }
    release(slot.perPattern);
    slot.ready = true;
    ++wakes;
    if (!options.separate)
        join(wakes);
    changed.notify_all();
}

// One-count mode: adds, in file order, the occurrences that cross from the files before into
// each file, which no single file's count can see.
void CountRun::State::join(int& wakes)
{
    const std::size_t overlap = set ? set->overlap() : 0;
    while (nextJoin < slots.size() && slots[nextJoin].ready) {
        Slot& slot = slots[nextJoin++];
        if (slot.failed)
            continue;
        if (overlap > 0) {
            std::string span = carry + slot.head;
            joiner->feedCrossing(span.data(), span.size(), carry.size());
            joiner->flushInto(totals);
            if (slot.length >= overlap)
                carry = std::move(slot.tail);
            else
                carry = span.substr(span.size() - std::min(span.size(), overlap));
        }
        totalLength += slot.length;
        release(slot.head);
        release(slot.tail);
    }
    if (nextJoin == slots.size() && !totalsDone) {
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
    st.changed.wait(lock, [&] { return st.slots[i].ready || st.cancelled; });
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
    st.changed.wait(lock, [&] { return st.totalsDone || st.cancelled; });
    if (st.files.empty() || !st.totalsDone || !st.set)
        return std::vector<std::uint64_t>(st.entries.size(), 0);
    return st.set->entryCounts(st.totals, st.totalLength);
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
}

} // namespace tallyfold
