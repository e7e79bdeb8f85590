#pragma once

// Running the built tallyfold-count as a user would, for the command-line tests: its arguments as
// bytes, its standard input from a file, its output and messages kept whole, on a pseudo-terminal
// when a test needs one, or as an ordinary user.

#include "support/FileAccess.h"
#include "support/TestFiles.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace tallyfold::test {

struct Outcome
{
    int code = -1; // the exit status, or -1 when the program did not exit by itself
    std::string out;
    std::string err;
};

// How a run is set up. Standard output and error go to files of a private folder (never the
// working folder, which a --folder scan may read) unless outOnTerminal.
struct CliSetup
{
    std::string folder;          // working folder; empty: the test's own
    std::string input;           // standard input's bytes ...
    off_t inputOffset = 0;       // ... read from here on
    bool outOnTerminal = false;  // standard output is a raw pseudo-terminal
    bool asOrdinaryUser = false; // a run as root runs as nobody, since root reads every file

    static CliSetup in(std::string folder, std::string input = {})
    {
        CliSetup setup;
        setup.folder = std::move(folder);
        setup.input = std::move(input);
        return setup;
    }
};

// A pseudo-terminal whose far end is raw, so that bytes arrive untranslated. False (a test
// failure added) when there is none.
inline bool openRawTerminal(int& terminal, int& end)
{
    if (openpty(&terminal, &end, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return false;
    }
    termios raw{};
    tcgetattr(end, &raw);
    cfmakeraw(&raw);
    tcsetattr(end, TCSANOW, &raw);
    return true;
}

// In a forked child: becomes the program command[0] with its arguments.
[[noreturn]] inline void execProgram(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

inline std::vector<std::string> countCommand(const std::vector<std::string>& args)
{
    std::vector<std::string> command{TALLYFOLD_COUNT_EXE};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// In a forked child: becomes tallyfold-count with these arguments.
[[noreturn]] inline void execCount(const std::vector<std::string>& args)
{
    execProgram(countCommand(args));
}

// Everything a descriptor gives until its end (a terminal's far end closed reads as EIO).
inline std::string readToEnd(int fd)
{
    std::string bytes;
    char block[4096];
    for (ssize_t got; (got = ::read(fd, block, sizeof block)) > 0;)
        bytes.append(block, std::size_t(got));
    return bytes;
}

inline std::string readFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string bytes = readToEnd(fd);
    ::close(fd);
    return bytes;
}

inline int exitCodeOf(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs command (a program's path, then its arguments) as set up.
inline Outcome runProgram(const std::vector<std::string>& command, const CliSetup& setup = {})
{
    char scratch[] = "/tmp/tallyfold-cli-XXXXXX";
    if (!mkdtemp(scratch)) {
        ADD_FAILURE() << "no scratch folder";
        return {};
    }
    const std::string in = std::string(scratch) + "/stdin", out = std::string(scratch) + "/stdout",
                      err = std::string(scratch) + "/stderr";
    writeTestFile(in, setup.input);
    int terminal = -1, terminalEnd = -1;
    if (setup.outOnTerminal && !openRawTerminal(terminal, terminalEnd))
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        if (!setup.folder.empty() && chdir(setup.folder.c_str()) != 0)
            _exit(127);
        const int inFd = open(in.c_str(), O_RDONLY);
        if (lseek(inFd, setup.inputOffset, SEEK_SET) != setup.inputOffset)
            _exit(127);
        dup2(inFd, 0);
        dup2(setup.outOnTerminal ? terminalEnd : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        if (setup.asOrdinaryUser && getuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(OrdinaryUserFiles::kNobody) != 0 ||
             setuid(OrdinaryUserFiles::kNobody) != 0))
            _exit(126);
        execProgram(command);
    }
    Outcome o;
    if (setup.outOnTerminal) {
        close(terminalEnd);
        o.out = readToEnd(terminal); // ends once the program has closed its end
        close(terminal);
    }
    o.code = exitCodeOf(pid);
    if (!setup.outOnTerminal)
        o.out = readFile(out);
    o.err = readFile(err);
    for (const std::string& f : {in, out, err})
        ::unlink(f.c_str());
    ::rmdir(scratch);
    return o;
}

inline Outcome runCount(const std::vector<std::string>& args, const CliSetup& setup = {})
{
    return runProgram(countCommand(args), setup);
}

// A script for sh, in which $TALLYFOLD_COUNT names the program and "$@" holds args.
inline Outcome runScript(const std::string& script, const std::vector<std::string>& args = {},
                         const CliSetup& setup = {})
{
    std::vector<std::string> command{"/bin/sh", "-c", "TALLYFOLD_COUNT='" TALLYFOLD_COUNT_EXE "'; " + script,
                                     "sh"};
    command.insert(command.end(), args.begin(), args.end());
    return runProgram(command, setup);
}

// The same with the arguments as texts (UTF-8), as the Qt-minded tests write them.
inline Outcome runCount(const QStringList& args, const CliSetup& setup = {})
{
    std::vector<std::string> bytes;
    for (const QString& a : args)
        bytes.push_back(a.toStdString());
    return runCount(bytes, setup);
}

} // namespace tallyfold::test
