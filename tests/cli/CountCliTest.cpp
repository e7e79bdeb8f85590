#include "common/BuildConfig.h"
#include "lists/FolderScan.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace tallyfold;

namespace {

struct Outcome
{
    int code = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

void spill(const std::string& path, const std::string& bytes)
{
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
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
    void write(const std::string& name, const std::string& bytes) { spill(path(name), bytes); }

    // Runs the program in the fixture folder; stdin gets input, stdout and stderr are kept whole.
    Outcome run(const std::vector<std::string>& args, const std::string& input = {})
    {
        const std::string in = path(".stdin"), out = path(".stdout"), err = path(".stderr");
        spill(in, input);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(m_dir.path().toLocal8Bit().constData()) != 0)
                _exit(127);
            dup2(open(in.c_str(), O_RDONLY), 0);
            dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            std::vector<char*> argv{const_cast<char*>(TALLYFOLD_COUNT_EXE)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        Outcome o;
        o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        o.out = slurp(out);
        o.err = slurp(err);
        return o;
    }

    QTemporaryDir m_dir;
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
        const Outcome o = run(c.args);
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
    const Outcome separate = run({"--format", "tsv", "--separate", "-e", "aa", "-e", "", "-e", "t\r\nT",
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
    const Outcome combined =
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
         "tallyfold-count: invalid value 'xml' for '--format' (text, tsv or json)\n" + tryHelp},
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
         "tallyfold-count: no files to search (give FILE or --folder DIR)\n" + tryHelp},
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
    };
    write("empty.lst", "");
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("sub"));
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(c.args);
        EXPECT_EQ(o.code, c.code);
        EXPECT_EQ(o.err, c.err);
        if (c.code == 2) {
            EXPECT_EQ(o.out, "");
        }
    }
}

TEST_F(CountCli, UnreadableFilesYieldNoRowsAndAddNothing)
{
    const Outcome separate =
        run({"--separate", "--format", "tsv", "-e", "the", "missing.txt", "one.txt", "."});
    EXPECT_EQ(separate.code, 1);
    EXPECT_EQ(separate.out, "file\tentry\tcount\none.txt\tthe\t2\n");
    EXPECT_EQ(separate.err, "tallyfold-count: missing.txt: No such file or directory\n"
                            "tallyfold-count: .: Is a directory\n");

    if (getuid() != 0) { // root reads every file whatever its mode
        write("locked.txt", "the the");
        ASSERT_TRUE(QFile::setPermissions(QString::fromStdString(path("locked.txt")), QFile::WriteOwner));
        const Outcome locked = run({"--format", "tsv", "-e", "the", "locked.txt", "one.txt"});
        EXPECT_EQ(locked.code, 1);
        EXPECT_EQ(locked.out, "file\tentry\tcount\n\tthe\t2\n");
        EXPECT_EQ(locked.err, "tallyfold-count: locked.txt: Permission denied\n");
    }
}

TEST_F(CountCli, HelpAndVersionExitZero)
{
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: tallyfold-count [OPTIONS] [FILE...]"), std::string::npos);
    EXPECT_NE(help.out.find("written \\t, \\n, \\r, \\\\"), std::string::npos);
    EXPECT_EQ(run({"-h"}).out, help.out);
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "tallyfold-count " TALLYFOLD_VERSION "\n");
}

// List files are read as the window loads them: a line ends at CR LF, CR or LF, and the blank
// line at the end is an empty entry. -e and -f entries keep their command-line order.
TEST_F(CountCli, EntriesFilesAndEntriesKeepCommandLineOrder)
{
    write("crlf.lst", "the\r\nat\r\n\r\n");
    write("lf.lst", "cat\nhat\n");
    write("aa.txt", "aaaa");
    const Outcome o = run(
        {"--format", "tsv", "-e", "and", "-f", "crlf.lst", "-e", "aa", "--entries-file=lf.lst", "one.txt"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "file\tentry\tcount\n"
                     "\tand\t1\n"
                     "\tthe\t2\n"
                     "\tat\t2\n"
                     "\t\t22\n"
                     "\taa\t0\n"
                     "\tcat\t1\n"
                     "\that\t1\n"
                     "\t\t22\n");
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
        const Outcome o = run({"--format", "tsv", "--separate", "-e", "the", "--ext", ext, "--folder",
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

TEST_F(CountCli, DashReadsStandardInput)
{
    const Outcome o = run({"--format", "tsv", "--separate", "-e", "the", "one.txt", "-"}, "the theme");
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "file\tentry\tcount\none.txt\tthe\t2\n-\tthe\t2\n");
    EXPECT_EQ(run({"--format", "tsv", "-e", "", "-"}, "abc").out, "file\tentry\tcount\n\t\t6\n");
}

TEST_F(CountCli, OutputFileIsWrittenWholeOrNotAtAll)
{
    const Outcome missingFolder = run({"-e", "the", "-o", "no/such/out.txt", "one.txt"});
    EXPECT_EQ(missingFolder.code, 2);
    EXPECT_EQ(missingFolder.err, "tallyfold-count: no/such/out.txt: No such file or directory\n");
    EXPECT_FALSE(QDir(m_dir.path()).exists("no"));

    write("out.txt", std::string(10000, 'x'));
    const Outcome written = run({"--separate", "-e", "the", "-o", "out.txt", "one.txt", "two.txt"});
    EXPECT_EQ(written.code, 0) << written.err;
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(slurp(path("out.txt")), run({"--separate", "-e", "the", "one.txt", "two.txt"}).out);
    const QStringList left = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_FALSE(left.join(' ').contains("out.txt.")) << left.join(' ').toStdString(); // no temporary left

    // A missing input still writes the rest, and the file says the same as standard output.
    const Outcome partial = run({"--format", "json", "-e", "the", "-o", "out.txt", "one.txt", "gone.txt"});
    EXPECT_EQ(partial.code, 1);
    EXPECT_EQ(slurp(path("out.txt")), "{\"file\":null,\"entry\":\"the\",\"count\":2}\n");
}

} // namespace
