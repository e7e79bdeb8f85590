// tallyfold-count's progress line: on a terminal, for a run that lasts over a second, and never
// mixed into what else the person reads there.
#include "support/CliRun.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace tallyfold;

namespace {

struct Seen
{
    int code = -1;
    std::string err; // the bytes written to standard error
};

// Runs the program with a FIFO as its first file, kept open for 1.5 s so that the run lasts over a
// second; standard error goes to a pseudo-terminal or, when onTerminal is false, to a file.
Seen runHeldOpen(const QTemporaryDir& dir, const std::vector<std::string>& args, bool onTerminal)
{
    const std::string folder = dir.path().toStdString();
    const std::string fifo = folder + "/held";
    ::unlink(fifo.c_str());
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int terminal = -1, terminalEnd = -1;
    if (onTerminal && !test::openRawTerminal(terminal, terminalEnd))
        return {};
    const std::string errFile = folder + "/.stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        dup2(open("/dev/null", O_WRONLY), 1);
        dup2(onTerminal ? terminalEnd : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        test::execCount(args);
    }
    const int writer = ::open(fifo.c_str(), O_WRONLY); // waits for the program to open it
    EXPECT_EQ(::write(writer, "the end", 7), 7);
    Seen seen;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    if (onTerminal) {
        close(terminalEnd);
        pollfd in{terminal, POLLIN, 0};
        char block[4096];
        bool open = true;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (open && left.count() <= 0) {
                ::close(writer); // the FIFO ends: the run can finish
                open = false;
            }
            if (::poll(&in, 1, open ? int(left.count()) + 1 : -1) < 0)
                break;
            if (in.revents == 0)
                continue;
            const ssize_t got = ::read(terminal, block, sizeof block);
            if (got <= 0)
                break; // EIO once the program has closed its end
            seen.err.append(block, std::size_t(got));
        }
        close(terminal);
    } else {
        std::this_thread::sleep_until(until);
        ::close(writer);
    }
    seen.code = test::exitCodeOf(pid);
    if (!onTerminal)
        seen.err = test::readFile(errFile);
    return seen;
}

// What the terminal shows: a carriage return goes back to the start of the line, and what is
// written then covers what was there; trailing spaces are left out.
std::vector<std::string> shownLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::string line;
    std::size_t column = 0;
    const auto finish = [&] {
        line.erase(line.find_last_not_of(' ') + 1);
        lines.push_back(line);
        line.clear();
        column = 0;
    };
    for (const char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            finish();
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    if (line.find_first_not_of(' ') != std::string::npos)
        finish(); // left on the screen at the end
    return lines;
}

TEST(CountCliProgress, ShowsOnATerminalForALongRunAndLeavesOnlyTheMessages)
{
    QTemporaryDir dir;
    writeTestFile(dir.path().toStdString() + "/one.txt", "the cat and the hat");
    const Seen seen =
        runHeldOpen(dir, {"-e", "the", "--separate", "--format", "tsv", "held", "missing", "one.txt"}, true);
    EXPECT_EQ(seen.code, 1);
    EXPECT_NE(seen.err.find("tallyfold-count: 0/3 files, "), std::string::npos) << seen.err;
    // The line went before the message and at the end: the screen holds the message alone.
    EXPECT_EQ(shownLines(seen.err),
              std::vector<std::string>{"tallyfold-count: missing: No such file or directory"});
    const std::size_t message = seen.err.find("tallyfold-count: missing");
    ASSERT_NE(message, std::string::npos);
    EXPECT_EQ(seen.err.substr(message - 2, 2), " \r") << "the message was written over the line";
}

TEST(CountCliProgress, QuietOrNoTerminalShowsNone)
{
    QTemporaryDir dir;
    for (const bool onTerminal : {true, false}) {
        const std::vector<std::string> args = onTerminal ? std::vector<std::string>{"-q", "-e", "the", "held"}
                                                         : std::vector<std::string>{"-e", "the", "held"};
        const Seen seen = runHeldOpen(dir, args, onTerminal);
        EXPECT_EQ(seen.code, 0);
        EXPECT_EQ(seen.err, "") << (onTerminal ? "--quiet" : "not a terminal");
    }
}

} // namespace
