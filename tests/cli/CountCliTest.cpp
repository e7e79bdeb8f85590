#include "common/BuildConfig.h"
#include "common/Paths.h"
#include "lists/FolderScan.h"
#include "support/CliRun.h"
#include "support/FileAccess.h"
#include "support/ScratchFolder.h"
#include "support/TestFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace tallyfold;

namespace {

std::string repeated(const std::string& piece, std::size_t times)
{
    std::string all;
    for (std::size_t i = 0; i < times; ++i)
        all += piece;
    return all;
}

std::string slurp(const std::string& path)
{
    return test::readFile(path);
}

// A folder of small files that the program reads, with the program run inside it.
class CountCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        write("one.txt", "the cat and the hat");
        write("two.txt", "The end");
    }

    std::string path(const std::string& name) const { return m_dir.path().toStdString() + "/" + name; }
    void write(const std::string& name, const std::string& bytes) { writeTestFile(path(name), bytes); }

    // Runs the program in the fixture folder; stdin gets input, read from inputOffset on.
    // onTerminal puts stdout on a pseudo-terminal. With m_asOrdinaryUser set, a run as root runs
    // as nobody, since root reads every file.
    test::Outcome run(const std::vector<std::string>& args, const std::string& input = {},
                      off_t inputOffset = 0, bool onTerminal = false)
    {
        test::CliSetup setup = test::CliSetup::in(m_dir.path().toStdString(), input);
        setup.inputOffset = inputOffset;
        setup.outOnTerminal = onTerminal;
        setup.asOrdinaryUser = m_asOrdinaryUser;
        return test::runCount(args, setup);
    }

    // A file under a name of any bytes (QFile would take a text).
    void writeNamed(const std::string& name, const std::string& bytes)
    {
        const int fd = open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        close(fd);
    }

    ScratchFolder m_dir;
    bool m_asOrdinaryUser = false;
};

struct FormatCase
{
    const char* name;
    std::vector<std::string> args;
    std::string expected;
};

// one.txt "the cat and the hat" and two.txt "The end", the window's worked example, plus entries
// that each format has to escape or cannot represent.
TEST_F(CountCli, EachFormatGivesTheWindowsRowsByteForByte)
{
    const std::vector<FormatCase> cases = {
        {"text, one count",
         {"-e", "the", "-e", "at", "one.txt", "two.txt"},
         "Results\tCount\t\r\n"
         "the    \t2    \t\r\n"
         "at     \t2    \t\r\n"},
        {"text, separate",
         {"--separate", "-e", "the", "-e", "at", "one.txt", "two.txt"},
         "Results\tCount\t\r\n"
         "the    \t2    \t\r\n"
         "at     \t2    \t\r\n"
         "the    \t0    \t\r\n"
         "at     \t0    \t\r\n"},
        {"text, separate with file names",
         {"--separate", "--with-filename", "-e", "the", "-e", "at", "one.txt", "two.txt"},
         "Results      \tCount\t\r\n"
         "one.txt - the\t2    \t\r\n"
         "one.txt - at \t2    \t\r\n"
         "two.txt - the\t0    \t\r\n"
         "two.txt - at \t0    \t\r\n"},
        {"text, file names have no effect in one-count mode",
         {"--with-filename", "-e", "the", "one.txt"},
         "Results\tCount\t\r\n"
         "the    \t2    \t\r\n"},
        {"text, 1252 bytes and ? for what 1252 lacks",
         {"-e", "caf\xC3\xA9", "-e", "\xCE\xA9", "one.txt"},
         "Results\tCount\t\r\n"
         "caf\xE9   \t0    \t\r\n"
         "?      \t0    \t\r\n"},
        {"text, a wide count widens its column",
         {"-e", "", "one.txt"}, // the empty entry is found at every position, 19 + 2 + 1
         "Results\tCount\t\r\n"
         "       \t22   \t\r\n"},
        {"tsv, one count",
         {"--format", "tsv", "-e", "the", "-e", "at", "one.txt", "two.txt"},
         "file\tentry\tcount\n"
         "\tthe\t2\n"
         "\tat\t2\n"},
        {"tsv, separate, escapes and raw UTF-8",
         {"--format=tsv", "--separate", "--with-filename", "-e", "a\tb\\c\r\nd", "-e", "\xCE\xA9", "one.txt"},
         "file\tentry\tcount\n"
         "one.txt\ta\\tb\\\\c\\r\\nd\t0\n"
         "one.txt\t\xCE\xA9\t0\n"},
        {"json, one count",
         {"--format", "json", "-e", "the", "-e", "at", "one.txt", "two.txt"},
         "{\"file\":null,\"entry\":\"the\",\"count\":2}\n"
         "{\"file\":null,\"entry\":\"at\",\"count\":2}\n"},
        {"json, separate, escapes",
         {"--format", "json", "--separate", "-e", "\"q\"\\\t\x01\xC3\xA9", "-e", "t", "one.txt", "two.txt"},
         "{\"file\":\"one.txt\",\"entry\":\"\\\"q\\\"\\\\\\t\\u0001\xC3\xA9\",\"count\":0}\n"
         "{\"file\":\"one.txt\",\"entry\":\"t\",\"count\":4}\n"
         "{\"file\":\"two.txt\",\"entry\":\"\\\"q\\\"\\\\\\t\\u0001\xC3\xA9\",\"count\":0}\n"
         "{\"file\":\"two.txt\",\"entry\":\"t\",\"count\":0}\n"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const test::Outcome o = run(c.args);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, c.expected);
    }
}

// The counts come from the shared engine: overlapping, case-sensitive, and one-count mode joins
// every file's text followed by CR LF.
TEST_F(CountCli, CountsFollowTheWindowsRules)
{
    write("aaaa.txt", "aaaa");
    const test::Outcome separate = run({"--format", "tsv", "--separate", "-e", "aa", "-e", "", "-e", "t\r\nT",
                                        "aaaa.txt", "one.txt", "two.txt"});
    EXPECT_EQ(separate.out, "file\tentry\tcount\n"
                            "aaaa.txt\taa\t3\n"
                            "aaaa.txt\t\t5\n"
                            "aaaa.txt\tt\\r\\nT\t0\n"
                            "one.txt\taa\t0\n"
                            "one.txt\t\t20\n"
                            "one.txt\tt\\r\\nT\t0\n"
                            "two.txt\taa\t0\n"
                            "two.txt\t\t8\n"
                            "two.txt\tt\\r\\nT\t0\n");
    const test::Outcome combined =
        run({"--format", "tsv", "-e", "aa", "-e", "", "-e", "t\r\nT", "aaaa.txt", "one.txt", "two.txt"});
    // (4 + 2) + (19 + 2) + (7 + 2) + 1 positions; "hat" CR LF "The" meets across one.txt's end.
    EXPECT_EQ(combined.out, "file\tentry\tcount\n"
                            "\taa\t3\n"
                            "\t\t37\n"
                            "\tt\\r\\nT\t1\n");
}

struct ExitCase
{
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string err; // exact
};

TEST_F(CountCli, ExitCodesAndMessages)
{
    const std::string tryHelp = "Try 'tallyfold-count --help' for more information.\n";
    const std::vector<ExitCase> cases = {
        {"all counted", {"-e", "the", "one.txt"}, 0, ""},
        {"unknown long option",
         {"--sepparate", "-e", "x", "one.txt"},
         2,
         "tallyfold-count: unknown option '--sepparate'\n" + tryHelp},
        {"unknown short option", {"-x", "one.txt"}, 2, "tallyfold-count: unknown option '-x'\n" + tryHelp},
        {"missing value", {"one.txt", "-e"}, 2, "tallyfold-count: option '-e' requires a value\n" + tryHelp},
        {"flag given a value",
         {"--separate=yes", "-e", "x", "one.txt"},
         2,
         "tallyfold-count: option '--separate' doesn't allow a value\n" + tryHelp},
        {"bad format",
         {"--format", "xml", "-e", "x", "one.txt"},
         2,
         "tallyfold-count: invalid value 'xml' for '--format' (text, tsv, json, csv, xlsx or partial)\n" +
             tryHelp},
        {"bad encoding",
         {"--encoding", "utf8", "-e", "x", "one.txt"},
         2,
         "tallyfold-count: invalid value 'utf8' for '--encoding' (1252, utf-8 or auto)\n" + tryHelp},
        {"bad thread count",
         {"-j", "many", "-e", "x", "one.txt"},
         2,
         "tallyfold-count: invalid value 'many' for '--threads' (a number from 1 to 1024)\n" + tryHelp},
        {"no entries",
         {"one.txt"},
         2,
         "tallyfold-count: no entries to count (give -e TEXT or -f FILE)\n" + tryHelp},
        {"no files",
         {"-e", "x"},
         2,
         "tallyfold-count: no files to search (give FILE, --files-from FILE or --folder DIR)\n" + tryHelp},
        {"empty entries file means no entries",
         {"-f", "empty.lst", "one.txt"},
         2,
         "tallyfold-count: no entries to count (give -e TEXT or -f FILE)\n" + tryHelp},
        {"unreadable entries file",
         {"-f", "missing.lst", "-e", "x", "one.txt"},
         2,
         "tallyfold-count: missing.lst: No such file or directory\n"},
        {"missing folder",
         {"--folder", "nowhere", "-e", "x"},
         2,
         "tallyfold-count: nowhere: No such file or directory\n"},
        {"a file named as folder",
         {"--folder", "one.txt", "-e", "x"},
         2,
         "tallyfold-count: one.txt: Not a directory\n"},
        {"a missing file among readable ones",
         {"-e", "the", "one.txt", "missing.txt", "two.txt"},
         1,
         "tallyfold-count: missing.txt: No such file or directory\n"},
        {"a folder among files",
         {"-e", "the", "sub", "one.txt"},
         1,
         "tallyfold-count: sub: Is a directory\n"},
        {"standard input twice",
         {"-e", "the", "-", "one.txt", "-"},
         2,
         "tallyfold-count: '-' (standard input) given more than once\n" + tryHelp},
        {"standard input twice after --",
         {"-e", "the", "--", "-", "-"},
         2,
         "tallyfold-count: '-' (standard input) given more than once\n" + tryHelp},
        {"standard input for entries and as a file",
         {"-f", "-", "-"},
         2,
         "tallyfold-count: '-' (standard input) given more than once\n" + tryHelp},
        {"standard input for two lists",
         {"-f", "-", "--entries-file=-", "one.txt"},
         2,
         "tallyfold-count: '-' (standard input) given more than once\n" + tryHelp},
        {"bad sort key",
         {"--sort", "size", "-e", "x", "one.txt"},
         2,
         "tallyfold-count: invalid value 'size' for '--sort' (count, entry or file)\n" + tryHelp},
        {"bad row count",
         {"--top", "-1", "-e", "x", "one.txt"},
         2,
         "tallyfold-count: invalid value '-1' for '--top' (a whole number)\n" + tryHelp},
        {"bad minimum count",
         {"--min-count=1k", "-e", "x", "one.txt"},
         2,
         "tallyfold-count: invalid value '1k' for '--min-count' (a whole number)\n" + tryHelp},
        {"NUL-ended rows in json",
         {"-z", "--format", "json", "-e", "x", "one.txt"},
         2,
         "tallyfold-count: '--null-data' is for the tsv format\n" + tryHelp},
        {"an entry longer than its limit",
         {"-f", "long.lst", "one.txt"},
         2,
         "tallyfold-count: long.lst: an entry is longer than 1 MiB, the limit for one entry\n"},
        {"an entries file without end or line end",
         {"-f", "/dev/zero", "one.txt"},
         2,
         "tallyfold-count: /dev/zero: an entry is longer than 1 MiB, the limit for one entry\n"},
        {"an entries file without end",
         {"-f", "/dev/urandom", "one.txt"},
         2,
         "tallyfold-count: /dev/urandom: the list is larger than 64 MiB, the limit for one list file\n"},
        {"control characters of a name shown escaped",
         {"-e", "the", "one.txt", "gone\x1b]0;owned\x07\xff"},
         1,
         "tallyfold-count: gone\\x1b]0;owned\\x07\\xff: No such file or directory\n"},
    };
    write("empty.lst", "");
    write("long.lst", "fine\r\n" + std::string((1 << 20) + 1, 'x'));
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("sub"));
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const test::Outcome o = run(c.args);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err, c.err);
        if (c.code == 2) {
            EXPECT_EQ(o.out, "");
        }
    }
}

// The matching options reach the shared engine, the entries files and the text format.
TEST_F(CountCli, MatchingOptions)
{
    write("cafe.txt", "Caf\xC3\xA9 caf\xC3\xA9s CAF\xC3\x89 \xE6\x97\xA5");
    write("s.txt", "Ss");
    write("list.txt", "\xFF\xFE" + std::string("c\0a\0f\0\xE9\0\r\0\n\0\xE5\x65", 14)); // UTF-16: café, 日
    const std::vector<FormatCase> cases = {
        {"utf-8",
         {"--format=tsv", "--encoding", "utf-8", "-e", "café", "cafe.txt"},
         "file\tentry\tcount\n\tcafé\t1\n"},
        {"utf-8, case ignored",
         {"--format=tsv", "--encoding=utf-8", "-i", "-e", "café", "cafe.txt"},
         "file\tentry\tcount\n\tcafé\t3\n"},
        {"auto, case ignored, whole words",
         {"--format=tsv", "--encoding", "auto", "-iw", "-e", "CAFÉ", "cafe.txt"},
         "file\tentry\tcount\n\tCAFÉ\t2\n"},
        {"whole words in 1252",
         {"--format=tsv", "--word", "-e", "at", "-e", "the", "one.txt"},
         "file\tentry\tcount\n\tat\t0\n\tthe\t2\n"},
        {"case ignored in 1252",
         {"--format=tsv", "--ignore-case", "-e", "THE", "one.txt", "two.txt"},
         "file\tentry\tcount\n\tTHE\t3\n"},
        {"auto reads a UTF-16 entries file",
         {"--format=tsv", "--encoding=auto", "-f", "list.txt", "cafe.txt"},
         "file\tentry\tcount\n\tcafé\t1\n\t日\t1\n"},
        {"text format in UTF-8",
         {"--encoding=utf-8", "-e", "日", "cafe.txt"},
         "Results\tCount\t\r\n日      \t1    \t\r\n"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const test::Outcome o = run(c.args);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.out, c.expected);
    }
}

// With the default encoding, an entry outside ASCII and a file that looks like UTF-8 bring one
// line, however many such files; nothing when the entries are ASCII or UTF-8 is chosen.
TEST_F(CountCli, UnicodeTextUnderTheDefaultIsNotedOnce)
{
    write("cafe.txt", "caf\xC3\xA9");
    write("cafe2.txt", "caf\xC3\xA9 again");
    const std::string note =
        "tallyfold-count: cafe.txt: looks like UTF-8 text; entries with characters outside "
        "ASCII are matched as Windows-1252 bytes: try --encoding utf-8 or --encoding auto\n";
    const test::Outcome first = run({"--format=tsv", "-e", "café", "one.txt", "cafe.txt", "cafe2.txt"});
    EXPECT_EQ(first.out, "file\tentry\tcount\n\tcafé\t0\n"); // 1252 bytes, as ever
    EXPECT_EQ(first.err, note);
    EXPECT_EQ(run({"--separate", "-e", "café", "cafe.txt", "cafe2.txt"}).err, note);
    EXPECT_EQ(run({"-e", "cafe", "cafe.txt"}).err, "");
    EXPECT_EQ(run({"--encoding", "utf-8", "-e", "café", "cafe.txt"}).err, "");
    EXPECT_EQ(run({"-e", "café", "one.txt"}).err, "");
}

TEST_F(CountCli, UnreadableFilesYieldNoRowsAndAddNothing)
{
    const test::Outcome separate =
        run({"--separate", "--format", "tsv", "-e", "the", "missing.txt", "one.txt", "."});
    EXPECT_EQ(separate.code, 1);
    EXPECT_EQ(separate.out, "file\tentry\tcount\none.txt\tthe\t2\n");
    EXPECT_EQ(separate.err, "tallyfold-count: missing.txt: No such file or directory\n"
                            "tallyfold-count: .: Is a directory\n");

    if (getuid() != 0) { // root reads every file whatever its mode
        write("locked.txt", "the the");
        ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(path("locked.txt")), QFile::WriteOwner));
        const test::Outcome locked = run({"--format", "tsv", "-e", "the", "locked.txt", "one.txt"});
        EXPECT_EQ(locked.code, 1);
        EXPECT_EQ(locked.out, "file\tentry\tcount\n\tthe\t2\n");
        EXPECT_EQ(locked.err, "tallyfold-count: locked.txt: Permission denied\n");
    }
}

TEST_F(CountCli, HelpAndVersionExitZero)
{
    const test::Outcome help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: tallyfold-count [OPTIONS] [FILE...]"), std::string::npos);
    EXPECT_NE(help.out.find("written \\t, \\n, \\r, \\\\"), std::string::npos);
    EXPECT_EQ(run({"-h"}).out, help.out);
    const test::Outcome version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "tallyfold-count " TALLYFOLD_VERSION "\n");
}

// A list file written for the window gives the command line its entries without the empty ones
// the window's rule adds (a blank line, an LF after the last line): they are skipped and said.
// -e and -f entries keep their command-line order.
TEST_F(CountCli, EntriesFilesAndEntriesKeepCommandLineOrder)
{
    write("crlf.lst", "the\r\nat\r\n\r\n");
    write("lf.lst", "cat\nhat\n");
    write("aa.txt", "aaaa");
    const test::Outcome o = run(
        {"--format", "tsv", "-e", "and", "-f", "crlf.lst", "-e", "aa", "--entries-file=lf.lst", "one.txt"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "file\tentry\tcount\n"
                     "\tand\t1\n"
                     "\tthe\t2\n"
                     "\tat\t2\n"
                     "\taa\t0\n"
                     "\tcat\t1\n"
                     "\that\t1\n");
    EXPECT_EQ(o.err,
              "tallyfold-count: 1 empty line of the entries files skipped (--keep-empty counts each as "
              "the empty entry)\n");
    // Entries files are 1252 text: the byte E9 is the entry "é".
    write("latin.lst", "caf\xE9");
    write("latin.txt", "caf\xE9 caf\xE9");
    EXPECT_EQ(run({"--format", "tsv", "-f", "latin.lst", "latin.txt"}).out,
              "file\tentry\tcount\n\tcaf\xC3\xA9\t2\n");
}

// --folder adds exactly what the window's folder scan adds, after the FILE arguments.
TEST_F(CountCli, FolderAddsTheWindowsScanAfterTheFiles)
{
    const QString root = m_dir.path() + "/tree";
    for (const char* dir : {"tree", "tree/b", "tree/a", "tree/a/deep"})
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(dir));
    for (const char* file : {"tree/Z.txt", "tree/m.TXT", "tree/skip.log", "tree/b/x.txt", "tree/a/y.txt",
                             "tree/a/deep/z.txt", "tree/~temp.txt", "tree/.hidden.txt"})
        write(file, "the");

    for (const char* ext : {"txt", "*"}) {
        SCOPED_TRACE(ext);
        const test::Outcome o = run({"--format", "tsv", "--separate", "-e", "the", "--ext", ext, "--folder",
                                     root.toStdString(), "two.txt"});
        EXPECT_EQ(o.code, 0) << o.err;
        std::string expected = "file\tentry\tcount\ntwo.txt\tthe\t0\n";
        const QStringList scanned = runFolderScan(root, QString::fromLatin1(ext)).paths;
        ASSERT_GE(scanned.size(), 4);
        for (const QString& p : scanned)
            expected += p.toStdString() + "\tthe\t1\n";
        EXPECT_EQ(o.out, expected);
    }
}

// Names from an old archive (Latin-1 bytes, not UTF-8) are found and counted, and a folder
// given by such a name is scanned.
TEST_F(CountCli, FolderNamesThatAreNotUtf8AreCounted)
{
    const std::string tree = path("tree");
    const auto removed = qScopeGuard([&] { removeTreeAt(AT_FDCWD, tree.c_str()); }); // Qt cannot name them
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/d\xe9j\xe0").c_str(), 0755), 0);
    std::ofstream(tree + "/caf\xe9.txt", std::ios::binary) << "the the";
    std::ofstream(tree + "/d\xe9j\xe0/x.txt", std::ios::binary) << "the";
    const test::Outcome all = run({"-e", "the", "--folder", "tree"});
    EXPECT_EQ(all.code, 0) << all.err;
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(all.out, "Results\tCount\t\r\nthe    \t3    \t\r\n");
    const test::Outcome named = run({"-e", "the", "--folder", "tree/d\xe9j\xe0"});
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(named.out, "Results\tCount\t\r\nthe    \t1    \t\r\n");
}

TEST_F(CountCli, FolderDeeperThanPathMaxIsCounted)
{
    const std::string name(120, 'd');
    const DeepFolders deep(m_dir.path().toStdString(), 40, name);
    ASSERT_TRUE(deep.made());
    ASSERT_TRUE(deep.put("bottom.txt", "the end"));
    ASSERT_GT(deep.deepest().size(), size_t(PATH_MAX));
    const test::Outcome o = run({"-e", "the", "--folder", name});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "Results\tCount\t\r\nthe    \t1    \t\r\n");
}

// What a scan leaves out is named with its reason, and the exit status says something was
// not counted: a folder that may not be read (found by the scan), a file that may not be read
// (found when counted), and a chosen folder that may not be read.
TEST_F(CountCli, WhatCannotBeReadIsNamedAndExitsOne)
{
    ASSERT_EQ(chmod(m_dir.path().toLocal8Bit().constData(), 0755), 0);
    for (const char* dir : {"tree", "tree/locked"})
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(dir));
    write("tree/a.txt", "the");
    write("tree/secret.txt", "the the");
    write("tree/locked/b.txt", "the the the");
    ASSERT_EQ(chmod(path("tree/secret.txt").c_str(), 0), 0);
    ASSERT_EQ(chmod(path("tree/locked").c_str(), 0), 0);
    const auto unlocked = qScopeGuard([&] { chmod(path("tree/locked").c_str(), 0755); });

    m_asOrdinaryUser = true;
    const test::Outcome tree = run({"-e", "the", "--folder", "tree"});
    EXPECT_EQ(tree.code, 1);
    EXPECT_EQ(tree.err, "tallyfold-count: tree/locked: Permission denied\n"
                        "tallyfold-count: tree/secret.txt: Permission denied\n");
    EXPECT_EQ(tree.out, "Results\tCount\t\r\nthe    \t1    \t\r\n");

    const test::Outcome top = run({"-e", "the", "--folder", "tree/locked"});
    EXPECT_EQ(top.code, 1);
    EXPECT_EQ(top.err, "tallyfold-count: tree/locked: Permission denied\n");
    EXPECT_EQ(top.out, "");
}

TEST_F(CountCli, DashReadsStandardInput)
{
    const test::Outcome o = run({"--format", "tsv", "--separate", "-e", "the", "one.txt", "-"}, "the theme");
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "file\tentry\tcount\none.txt\tthe\t2\n-\tthe\t2\n");
    EXPECT_EQ(run({"--format", "tsv", "-e", "", "-"}, "abc").out, "file\tentry\tcount\n\t\t6\n");
}

// A caller that has read part of a redirected file hands the rest on: the count starts where it
// stands, also for a file large enough to be cut into segments read by offset.
TEST_F(CountCli, StandardInputIsReadFromWhereItStands)
{
    const std::string skipped = repeated("the ", 1000);
    const std::size_t rest = (std::size_t(9) << 20) + 3;
    const test::Outcome o = run({"--format", "tsv", "-j", "4", "-e", "the", "-e", "", "-"},
                                skipped + std::string(rest - 3, 'x') + "the", off_t(skipped.size()));
    EXPECT_EQ(o.code, 0) << o.err;
    // "" is found at every position of the bytes read and their CR LF.
    EXPECT_EQ(o.out, "file\tentry\tcount\n\tthe\t1\n\t\t" + std::to_string(rest + 2 + 1) + "\n");
}

struct EscapeCase
{
    const char* name;
    bool isFile; // bytes name a file holding "the"; otherwise they are an -e entry
    std::string bytes;
    std::string tsv;  // the field
    std::string json; // the member's value (for a file, with any "file_bytes" after it)
};

// No control character reaches the output raw in tsv and json, a name that is not UTF-8
// included; the text format alone keeps the window's bytes.
TEST_F(CountCli, TsvAndJsonEscapeEveryControlAndStrayByte)
{
    const std::vector<EscapeCase> cases = {
        {"tab and LF in a name", true, "a\tb\nc", "a\\tb\\nc", "\"a\\tb\\nc\""},
        {"escape sequence in a name", true, "esc\x1b[31m", "esc\\x1b[31m", "\"esc\\u001b[31m\""},
        {"DEL in a name", true, "del\x7f", "del\\x7f", "\"del\\u007f\""},
        {"C1 control in a name", true, "csi\xc2\x9b", "csi\\xc2\\x9b", "\"csi\\u009b\""},
        {"backslash in a name", true, "back\\slash", "back\\\\slash", "\"back\\\\slash\""},
        {"UTF-8 name kept", true, "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac",
         "\"caf\xc3\xa9 \xe2\x82\xac\""},
        {"Latin-1 name", true, "caf\xe9.txt", "caf\\xe9.txt",
         "\"caf\\ufffd.txt\",\"file_bytes\":\"caf\\\\xe9.txt\""},
        {"cut UTF-8 sequence and overlong form", true, "x\xe2\x82 \xc0\xaf", "x\\xe2\\x82 \\xc0\\xaf",
         "\"x\\ufffd\\ufffd \\ufffd\\ufffd\",\"file_bytes\":\"x\\\\xe2\\\\x82 \\\\xc0\\\\xaf\""},
        {"C0 entry", false, "\x01|\x1f", "\\x01|\\x1f", "\"\\u0001|\\u001f\""},
        {"DEL and NEL entry", false, "\x7f\xc2\x85", "\\x7f\\xc2\\x85", "\"\\u007f\\u0085\""},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--separate", "-e", c.isFile ? "the" : c.bytes, "--",
                                         c.isFile ? c.bytes : "one.txt"};
        if (c.isFile)
            writeNamed(c.bytes, "the");
        args.insert(args.begin(), {"--format", "tsv"});
        const test::Outcome tsv = run(args);
        EXPECT_EQ(tsv.code, 0) << tsv.err;
        EXPECT_EQ(tsv.out,
                  "file\tentry\tcount\n" + (c.isFile ? c.tsv + "\tthe\t1\n" : "one.txt\t" + c.tsv + "\t0\n"));
        args[1] = "json";
        const test::Outcome json = run(args);
        EXPECT_EQ(json.code, 0) << json.err;
        EXPECT_EQ(json.out, c.isFile ? "{\"file\":" + c.json + ",\"entry\":\"the\",\"count\":1}\n"
                                     : "{\"file\":\"one.txt\",\"entry\":" + c.json + ",\"count\":0}\n");
    }
    // An entries file is 1252 text: its unassigned byte 9D is the C1 control U+009D.
    write("c1.lst", "\x9d");
    EXPECT_EQ(run({"--format", "tsv", "-f", "c1.lst", "one.txt"}).out,
              "file\tentry\tcount\n\t\\xc2\\x9d\t0\n");
    EXPECT_EQ(run({"--format", "json", "-f", "c1.lst", "one.txt"}).out,
              "{\"file\":null,\"entry\":\"\\u009d\",\"count\":0}\n");
}

// The tsv escape read backwards, as --help states it.
std::string unescapeTsv(const std::string& field)
{
    std::string bytes;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            bytes += field[i];
            continue;
        }
        const char kind = i + 1 < field.size() ? field[++i] : '?';
        if (kind == 't' || kind == 'n' || kind == 'r' || kind == '\\')
            bytes += kind == 't' ? '\t' : kind == 'n' ? '\n' : kind == 'r' ? '\r' : '\\';
        else if (kind == 'x' && i + 2 < field.size()) {
            bytes += char(std::stoi(field.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            ADD_FAILURE() << "no such escape in " << field;
    }
    return bytes;
}

// Every byte a name may hold, and every character up to U+00FF as an entry, come back from the
// escaped fields exactly; the lines carry no control character and are UTF-8.
TEST_F(CountCli, EscapedFieldsGiveBackEveryByte)
{
    std::string name, entry;
    QString shown;
    for (int b = 1; b < 256; ++b) {
        if (b == '/')
            continue;
        name += char(b);
        shown += b < 0x80 ? QChar(b) : QChar(0xFFFD);
    }
    for (char16_t c = 1; c < 256; ++c)
        entry += QString(QChar(c)).toUtf8().toStdString();
    writeNamed(name, "the");

    const test::Outcome tsv = run({"--format", "tsv", "--separate", "-e", entry, "--", name});
    ASSERT_EQ(tsv.code, 0) << tsv.err;
    const QList<QByteArray> lines = QByteArray::fromStdString(tsv.out).split('\n');
    ASSERT_EQ(lines.size(), 3); // header, row, nothing after the last LF
    const QList<QByteArray> fields = lines[1].split('\t');
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(unescapeTsv(fields[0].toStdString()), name);
    EXPECT_EQ(unescapeTsv(fields[1].toStdString()), entry);

    const test::Outcome json = run({"--format", "json", "--separate", "-e", entry, "--", name});
    ASSERT_EQ(json.code, 0) << json.err;
    QJsonParseError error{};
    const QJsonObject row = QJsonDocument::fromJson(QByteArray::fromStdString(json.out), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(row.value("file").toString(), shown);
    EXPECT_EQ(unescapeTsv(row.value("file_bytes").toString().toStdString()), name);
    EXPECT_EQ(row.value("entry").toString().toStdString(), entry);

    for (const std::string* out : {&tsv.out, &json.out}) {
        EXPECT_EQ(QString::fromUtf8(*out).toUtf8().toStdString(), *out) << "not UTF-8";
        for (const unsigned char byte : *out)
            EXPECT_TRUE(byte == '\t' || byte == '\n' || (byte >= 0x20 && byte != 0x7f)) << int(byte);
        for (std::size_t i = 0; i + 1 < out->size(); ++i) // no C1 control in its UTF-8 form
            EXPECT_FALSE((*out)[i] == '\xc2' && static_cast<unsigned char>((*out)[i + 1]) < 0xa0) << i;
    }
}

// The text format is the window's file, byte for byte; on a terminal its control characters are
// shown escaped, with the columns aligned to what is shown.
TEST_F(CountCli, TextShowsControlsEscapedOnlyOnATerminal)
{
    writeNamed("esc\x1b[2Jname", "the");
    const std::vector<std::string> args = {"--separate", "--with-filename", "-e", "the", "-e",
                                           "a\tb",       "esc\x1b[2Jname"};
    const test::Outcome file = run(args);
    EXPECT_EQ(file.code, 0) << file.err;
    EXPECT_EQ(file.out, "Results          \tCount\t\r\n"
                        "esc\x1b[2Jname - the\t1    \t\r\n"
                        "esc\x1b[2Jname - a\tb\t0    \t\r\n");
    const test::Outcome shown = run(args, {}, 0, true);
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(shown.out, "Results              \tCount\t\r\n"
                         "esc\\x1b[2Jname - the \t1    \t\r\n"
                         "esc\\x1b[2Jname - a\\tb\t0    \t\r\n");
    // --null-data writes bytes as they are, but not onto a terminal: there the tsv escapes stay.
    const test::Outcome nul =
        run({"--format", "tsv", "-z", "--separate", "-e", "the", "esc\x1b[2Jname"}, {}, 0, true);
    static const char kShown[] = "file\tentry\tcount\0esc\\x1b[2Jname\tthe\t1\0";
    EXPECT_EQ(nul.out, std::string(kShown, sizeof kShown - 1));
    // -o naming the terminal is written into it and shows the same.
    std::vector<std::string> intoTerminal = {"-o", "/dev/stdout"};
    intoTerminal.insert(intoTerminal.end(), args.begin(), args.end());
    EXPECT_EQ(run(intoTerminal, {}, 0, true).out, shown.out);
}

TEST_F(CountCli, OutputFileIsWrittenWholeOrNotAtAll)
{
    const test::Outcome missingFolder = run({"-e", "the", "-o", "no/such/out.txt", "one.txt"});
    EXPECT_EQ(missingFolder.code, 2);
    EXPECT_EQ(missingFolder.err, "tallyfold-count: no/such/out.txt: No such file or directory\n");
    EXPECT_FALSE(QDir(m_dir.path()).exists("no"));

    write("out.txt", std::string(10000, 'x'));
    const test::Outcome written = run({"--separate", "-e", "the", "-o", "out.txt", "one.txt", "two.txt"});
    EXPECT_EQ(written.code, 0) << written.err;
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(slurp(path("out.txt")), run({"--separate", "-e", "the", "one.txt", "two.txt"}).out);
    const QStringList left = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_FALSE(left.join(' ').contains("out.txt.")) << left.join(' ').toStdString(); // no temporary left

    // A missing input still writes the rest, and the file says the same as standard output.
    const test::Outcome partial =
        run({"--format", "json", "-e", "the", "-o", "out.txt", "one.txt", "gone.txt"});
    EXPECT_EQ(partial.code, 1);
    EXPECT_EQ(slurp(path("out.txt")), "{\"file\":null,\"entry\":\"the\",\"count\":2}\n");
}

TEST_F(CountCli, OutputIntoAFifoOrADeviceWritesIntoItAndLeavesItInPlace)
{
    const std::vector<std::string> args = {"--separate", "-e", "the", "one.txt", "two.txt"};
    const std::string expected = run(args).out;
    auto withOutput = [&](const std::string& target) {
        std::vector<std::string> a = {"-o", target};
        a.insert(a.end(), args.begin(), args.end());
        return a;
    };

    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Open before the program runs, so that neither end waits for the other.
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    std::string received;
    std::thread reader([&] {
        // Ends once a writer came and went; before that, poll waits.
        char block[4096];
        for (pollfd p{readEnd, POLLIN, 0}; ::poll(&p, 1, -1) >= 0;) {
            const ssize_t got = ::read(readEnd, block, sizeof block);
            if (got > 0)
                received.append(block, std::size_t(got));
            else if (got == 0 || errno != EAGAIN)
                break;
        }
    });
    const test::Outcome intoFifo = run(withOutput("fifo"));
    // A writer that comes and goes ends the reader, had the program not opened the FIFO (or
    // renamed a file over it): through /proc, the FIFO the reader holds.
    ::close(::open(("/proc/self/fd/" + std::to_string(readEnd)).c_str(), O_WRONLY | O_NONBLOCK));
    reader.join();
    ::close(readEnd);
    EXPECT_EQ(intoFifo.code, 0) << intoFifo.err;
    EXPECT_EQ(received, expected);
    struct stat st = {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    if (::getuid() != 0)
        GTEST_SKIP() << "mknod needs root";
    const std::string device = path("null");
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
    const test::Outcome intoDevice = run(withOutput("null"));
    EXPECT_EQ(intoDevice.code, 0) << intoDevice.err;
    ASSERT_EQ(::lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
}

TEST_F(CountCli, OutputNameThatIsNotUtf8IsKeptByteForByte)
{
    const std::string name = "caf\xE9.txt";
    const test::Outcome o = run({"-e", "the", "-o", name, "one.txt"});
    EXPECT_EQ(o.code, 0) << o.err;
    std::ifstream file(path(name), std::ios::binary);
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), run({"-e", "the", "one.txt"}).out);
    ::unlink(path(name).c_str()); // a name QTemporaryDir cannot remove
}

} // namespace
