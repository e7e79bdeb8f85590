#include "counting/CountRun.h"
#include "counting/EngineInternal.h"
#include "counting/RunRows.h"
#include "counting/Tuning.h"

#include "Oracle.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyfold {
namespace {

namespace fs = std::filesystem;

class CountRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("tallyfold-count-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string write(const std::string& name, const std::string& bytes)
    {
        const fs::path path = m_dir / name;
        writeTestFile(path.string(), bytes);
        return path.string();
    }
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    std::string fifo(const std::string& name)
    {
        const std::string made = path(name);
        EXPECT_EQ(::mkfifo(made.c_str(), 0600), 0);
        return made;
    }

    // Lets a worker blocked in the FIFO's open go (one that waits in a read is let go by its
    // caller), then waits until it has closed the FIFO: its writer then sees no reader.
    static void letReaderGo(const std::string& fifo, int writer = -1)
    {
        ::signal(SIGPIPE, SIG_IGN);
        if (writer < 0)
            writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) {
            EXPECT_EQ(errno, ENXIO); // cancelled before it opened
            return;
        }
        pollfd gone{writer, 0, 0};
        while (!(gone.revents & POLLERR))
            ASSERT_GE(::poll(&gone, 1, -1), 0);
        ::close(writer);
    }

    fs::path m_dir;
};

TEST_F(CountRunTest, WorkedExample)
{
    const std::vector<std::string> files = {write("1.txt", "the cat and the hat"), write("2.txt", "The end")};
    {
        CountRun run(files, entriesOf({"the", "at"}), RunOptions{true, 2, false});
        ASSERT_EQ(run.fileCount(), 2u);
        EXPECT_EQ(run.take(0).counts, (Counts{2, 2}));
        EXPECT_EQ(run.take(1).counts, (Counts{0, 0}));
    }
    CountRun run(files, entriesOf({"the", "at"}), RunOptions{false, 2, false});
    EXPECT_TRUE(run.take(0).counts.empty());
    EXPECT_TRUE(run.take(1).ok);
    EXPECT_EQ(run.totals(), (Counts{2, 2}));
}

// Unreadable files report the system's reason; the others are counted as if they were absent.
TEST_F(CountRunTest, UnreadableFilesAreReportedAndLeftOut)
{
    fs::create_directories(m_dir / "folder");
    const std::vector<std::string> files = {write("a.txt", "x"), path("missing.txt"), path("folder"),
                                            write("b.txt", "y")};
    const std::vector<Entry> entries = entriesOf({"x\r\ny", "", "\r\n"});
    for (const bool separate : {true, false}) {
        CountRun run(files, entries, RunOptions{separate, 2, false});
        std::vector<FileResult> results;
        for (std::size_t i = 0; i < files.size(); ++i)
            results.push_back(run.take(i));
        EXPECT_TRUE(results[0].ok);
        EXPECT_FALSE(results[1].ok);
        EXPECT_EQ(results[1].error, "No such file or directory");
        EXPECT_TRUE(results[1].counts.empty());
        EXPECT_FALSE(results[2].ok);
        EXPECT_EQ(results[2].error, "Is a directory");
        EXPECT_TRUE(results[3].ok);
        if (separate) {
            EXPECT_EQ(results[0].counts, (Counts{0, 2, 0}));
            EXPECT_EQ(results[3].counts, (Counts{0, 2, 0}));
        } else {
            EXPECT_EQ(run.totals(), (Counts{1, 7, 2})); // "x\r\ny\r\n"
        }
    }
}

// The one row order both front ends take: steps per file in file order, failures among the
// batches, totals last; a wait that says stop ends the taking.
TEST_F(CountRunTest, RowsComeInFileOrderAndStopWhenTheWaitSaysSo)
{
    const std::vector<std::string> files = {write("a.txt", "aa"), path("missing.txt"), write("b.txt", "a")};
    for (const bool separate : {true, false}) {
        CountRun run(files, entriesOf({"a"}), RunOptions{separate, 2, false});
        std::vector<std::string> log;
        RunRowSteps steps;
        steps.beforeFile = [&](std::size_t i) { log.push_back("file " + std::to_string(i)); };
        steps.wait = [&](const std::function<bool()>& ready) {
            while (!ready())
                std::this_thread::yield();
            return true;
        };
        steps.onFailure = [&](std::size_t i, const std::string& reason) {
            log.push_back("failed " + std::to_string(i) + " " + reason);
        };
        steps.onCounts = [&](std::size_t i, const Counts& counts) {
            log.push_back((i == kAllFiles ? std::string("all") : std::to_string(i)) + "=" +
                          std::to_string(counts.at(0)));
        };
        EXPECT_TRUE(takeRunRows(run, separate, steps));
        const std::vector<std::string> expected =
            separate
                ? std::vector<std::string>{"file 0", "0=2", "file 1", "failed 1 No such file or directory",
                                           "file 2", "2=1"}
                : std::vector<std::string>{"file 0", "file 1", "failed 1 No such file or directory", "file 2",
                                           "all=3"};
        EXPECT_EQ(log, expected) << separate;
    }
    CountRun run(files, entriesOf({"a"}), RunOptions{true, 2, false});
    int batches = 0;
    RunRowSteps steps;
    steps.wait = [](const std::function<bool()>&) { return false; };
    steps.onCounts = [&](std::size_t, const Counts&) { ++batches; };
    EXPECT_FALSE(takeRunRows(run, true, steps));
    EXPECT_EQ(batches, 0);
}

TEST_F(CountRunTest, OnlyFailedFilesOrNoneGiveEmptyCombinedText)
{
    for (const std::vector<std::string>& files :
         {std::vector<std::string>{path("gone")}, std::vector<std::string>{}}) {
        CountRun run(files, entriesOf({"", "a"}), RunOptions{false, 2, false});
        EXPECT_EQ(run.totals(), (Counts{0, 0}));
        EXPECT_TRUE(run.totalsReady());
    }
}

// The run against the reference over the whole text (separate) or the joined text (one count),
// with blocks, segments and interleaved walks cut small so every kind of border is crossed, and
// many tiny and empty files so that matches span several files.
TEST_F(CountRunTest, MatchesReferenceOnRandomFiles)
{
    std::mt19937_64 rng(2026);
    const std::string_view alphabets[] = {"ab\r\n", std::string_view("a\r\n\0\xff", 5)};
    for (int round = 0; round < 300; ++round) {
        Tuning t;
        t.blockSize = std::uniform_int_distribution<std::size_t>(1, 16)(rng);
        t.segmentSize = std::uniform_int_distribution<std::size_t>(1, 40)(rng);
        t.interleaveMin = std::uniform_int_distribution<std::size_t>(1, 4)(rng);
        t.directMax = round % 2 ? 1 : 0;
        t.mapMin = round % 4 < 2 ? 1 : ~std::uint64_t(0); // read in place, or copied
        chooseLayout(t, round, rng);
        const std::string_view alphabet = alphabets[round % 2];
        std::vector<Entry> entries;
        const std::size_t entryCount =
            round % 5 == 0 ? 1 : std::uniform_int_distribution<std::size_t>(1, 8)(rng);
        for (std::size_t k = 0; k < entryCount; ++k)
            entries.push_back(Entry{randomText(rng, alphabet, 6), k % 7 != 6});
        if (round % 3 == 0)
            entries.push_back(entries.front());

        std::vector<std::string> files;
        std::vector<std::string> texts;
        std::string joined;
        const std::size_t fileCount = std::uniform_int_distribution<std::size_t>(0, 9)(rng);
        for (std::size_t f = 0; f < fileCount; ++f) {
            if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
                files.push_back(path(std::string("none").append(std::to_string(f))));
                texts.push_back({});
                continue;
            }
            const std::string text = randomText(rng, alphabet, f % 3 == 0 ? 200 : 3);
            files.push_back(write(std::to_string(round).append("-").append(std::to_string(f)), text));
            texts.push_back(text);
            joined.append(text).append("\r\n");
        }
        const unsigned threads = 1 + round % 3;
        {
            CountRun run(files, entries, RunOptions{true, threads, false, t});
            for (std::size_t f = 0; f < files.size(); ++f) {
                const FileResult r = run.take(f);
                if (files[f].find("none") != std::string::npos)
                    ASSERT_FALSE(r.ok);
                else
                    ASSERT_EQ(r.counts, oracle(entries, texts[f])) << "round " << round << " file " << f;
            }
        }
        CountRun run(files, entries, RunOptions{false, threads, false, t});
        ASSERT_EQ(run.totals(), oracle(entries, joined)) << "round " << round;
    }
}

// Whether a mapping of the file is in place now.
bool isMapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.size() > path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0)
            return true;
    return false;
}

// A file that changes while the run reads it in place. Shrunk to nothing while mapped, the
// pages it no longer holds must neither end the program (SIGBUS) nor count: the file is read
// again and counts as it is now, and a file counted before it by the same worker keeps its counts.
// Grown, it counts as a read would: a file read whole to its new end, a file cut into segments as
// far as its size at opening.
TEST_F(CountRunTest, AFileThatChangesWhileMappedCountsAsItIsRead)
{
    struct Case
    {
        const char* name;
        bool segmented;
        bool separate;
        bool grow;
        Counts expected;    // of "ab", "\0", ""
        bool after = false; // counted after a file of 500 "ab", by an automaton keeping hits by state
    };
    const std::size_t size = std::size_t(4) << 20;
    const Counts untouched{size / 2, 0, size + 1};
    const Case cases[] = {
        {"shrinks, whole, separate", false, true, false, {0, 0, 0}},
        {"shrinks, whole, one count", false, false, false, {0, 0, 3}},
        {"shrinks, in segments, separate", true, true, false, {0, 0, 0}},
        {"shrinks, in segments, one count", true, false, false, {0, 0, 3}},
        {"shrinks after another file, one count", false, false, false, {500, 0, 1005}, true},
        {"grows, whole, separate", false, true, true, {size / 2, 3, size + 4}},
        {"grows, in segments, one count", true, false, true, {size / 2, 0, size + 3}},
    };
    const std::vector<Entry> entries{{"ab", true}, {std::string(1, '\0'), true}, {"", true}};
    std::string text;
    for (std::size_t i = 0; i < size / 2; ++i)
        text += "ab";
    for (const Case& c : cases) {
        Tuning t;
        t.mapMin = 1;
        t.blockSize = 1; // slow enough to be caught in the middle
        t.segmentSize = c.segmented ? size / 64 : size;
        if (c.after) {
            t.slotStatesMax = 0; // one hit slot per state, gathered by the states reached
            t.deepPartMin = 1;   // ... even in pieces of a few bytes
        }
        Counts asBefore = untouched;
        if (!c.separate)
            asBefore[2] += 2; // the CR LF after the file
        if (c.after)
            asBefore = {asBefore[0] + 500, 0, asBefore[2] + 1002};
        // Caught in the middle, the counts differ from the file's before it changed (a segmented
        // file that grows counts the same either way).
        bool caught = false;
        for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
            const std::string file = write("changing", text);
            std::vector<std::string> files{file};
            if (c.after)
                files.insert(files.begin(), write("before", text.substr(0, 1000)));
            CountRun run(files, entries, RunOptions{c.separate, 1, false, t});
            while (!isMapped(file) && !run.ready(files.size() - 1))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (c.grow) {
                std::ofstream(file, std::ios::binary | std::ios::app) << std::string(3, '\0');
            } else {
                ASSERT_EQ(::truncate(file.c_str(), 0), 0);
            }
            const Counts counts = c.separate ? run.take(files.size() - 1).counts : run.totals();
            caught = counts != asBefore || c.expected == asBefore;
            if (caught) {
                EXPECT_EQ(counts, c.expected) << c.name;
            }
        }
        EXPECT_TRUE(caught) << c.name << ": the run was never caught reading";
    }
}

// Memory stays bounded because workers wait for results to be taken; taking them late or all at
// once must still give every result.
TEST_F(CountRunTest, ManyFilesTakenLateAndNotifiedOnce)
{
    Tuning t;
    t.blockSize = 3;
    std::vector<std::string> files;
    for (int f = 0; f < 60; ++f)
        files.push_back(write(std::string("f").append(std::to_string(f)), std::string(std::size_t(f), 'a')));
    std::atomic<int> wakes{0};
    {
        CountRun run(files, entriesOf({"aa", "a"}), RunOptions{true, 2, false, t}, [&] { ++wakes; });
        for (std::size_t f = 0; f < files.size(); ++f) {
            const FileResult r = run.take(f);
            ASSERT_EQ(r.counts, (Counts{f ? f - 1 : 0, f})) << f;
        }
    } // the last wake-up may come just after the last result is taken
    EXPECT_GE(wakes.load(), 60);
}

TEST_F(CountRunTest, CancelAndDestroyDoNotWait)
{
    std::vector<std::string> files;
    for (int f = 0; f < 200; ++f)
        files.push_back(write(std::string("f").append(std::to_string(f)), std::string(5000, 'a')));
    auto run = std::make_unique<CountRun>(files, entriesOf({"aa", "ab"}), RunOptions{true, 2, false});
    run->take(0);
    run->cancel();
    // Workers stay 2 x threads files past the last one taken, so file 199 cannot have been
    // started; without the cancel this take would wait for ever.
    EXPECT_FALSE(run->ready(199));
    const FileResult late = run->take(199);
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.error, "Cancelled");
    EXPECT_TRUE(late.counts.empty());
    run.reset();                                                             // joins
    CountRun untouched(files, entriesOf({"a"}), RunOptions{true, 2, false}); // never taken
}

// A FIFO blocks its reader in open() until a writer comes, and in read() while the writer is
// silent. That may hold up neither the other files, nor ready(), nor the end of the run; the
// worker left behind ends by itself once the FIFO lets it go, and calls back nobody.
TEST_F(CountRunTest, FifoThatBlocksHoldsUpNothing)
{
    for (const bool silentWriter : {false, true}) {
        SCOPED_TRACE(silentWriter ? "silent writer" : "no writer");
        const std::string blocking = fifo(silentWriter ? "silent" : "unopened");
        int writer = -1;
        if (silentWriter) {
            // A writer may open without waiting only while a reader is there.
            const int reader = ::open(blocking.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            writer = ::open(blocking.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ::close(reader);
            ASSERT_GE(writer, 0);
        }
        std::atomic<int> wakes{0};
        {
            RunOptions options{true, 2, false};
            options.tuning.blockSize = 1; // one byte lets a blocked read go
            CountRun run({blocking, write("after", "aaa")}, entriesOf({"a"}), options, [&] { ++wakes; });
            EXPECT_EQ(run.take(1).counts, (Counts{3}));
            EXPECT_FALSE(run.ready(0));
        } // does not wait for the blocked worker
        const int wakesAtEnd = wakes;
        if (silentWriter) {
            ASSERT_TRUE(::write(writer, "a", 1) == 1 || errno == EPIPE);
        }
        letReaderGo(blocking, writer);
        EXPECT_EQ(wakes, wakesAtEnd);
    }
}

// The caller learns of a failed file before the worker that failed it waits in the next open.
TEST_F(CountRunTest, FailedFileIsAnnouncedBeforeABlockingOpen)
{
    const std::string blocking = fifo("unopened");
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    {
        CountRun run({path("missing"), blocking}, entriesOf({"a"}), RunOptions{true, 1, false}, [&] {
            std::lock_guard lock(mutex);
            ++wakes;
            woken.notify_all();
        });
        std::unique_lock lock(mutex);
        woken.wait(lock, [&] { return wakes > 0; });
        lock.unlock();
        EXPECT_EQ(run.take(0).error, "No such file or directory");
    }
    letReaderGo(blocking);
}

TEST_F(CountRunTest, DashReadsStandardInputWhenAsked)
{
    const std::string input = write("in", "abcabc");
    const int saved = ::dup(STDIN_FILENO);
    const int fd = ::open(input.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
    {
        CountRun run({"-"}, entriesOf({"bc"}), RunOptions{true, 1, true});
        EXPECT_EQ(run.take(0).counts, (Counts{2}));
    }
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    CountRun run({"-"}, entriesOf({"bc"}), RunOptions{true, 1, false});
    EXPECT_EQ(run.take(0).error, "No such file or directory");
}

} // namespace
} // namespace tallyfold
