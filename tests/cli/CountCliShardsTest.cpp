// tallyfold-count over shards of the files: --files-from lists, partials written in parallel, and
// --merge, which must write what one run over all the files writes, byte for byte.
#include "common/BuildConfig.h"
#include "support/CliRun.h"
#include "support/FileAccess.h"
#include "support/ScratchFolder.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

using namespace tallyfold;
using test::Outcome;

namespace {

using Args = std::vector<std::string>;

Args operator+(Args a, const Args& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The tsv form of the texts these tests use: UTF-8 with CR and LF.
std::string tsvField(const std::string& text)
{
    std::string out;
    for (const char c : text)
        out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    return out;
}

std::string lines(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& n : names)
        text += n + '\n';
    return text;
}

class CountCliShards : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // The corpus holds names that are not UTF-8, which QTemporaryDir cannot remove.
    void TearDown() override { removeTreeAt(AT_FDCWD, m_dir.path().toLocal8Bit().constData()); }

    std::string path(const std::string& name) const { return m_dir.path().toStdString() + '/' + name; }
    void write(const std::string& name, const std::string& bytes) { writeTestFile(path(name), bytes); }
    std::string read(const std::string& name) const { return test::readFile(path(name)); }
    test::CliSetup here(const std::string& input = {}) const
    {
        return test::CliSetup::in(m_dir.path().toStdString(), input);
    }
    Outcome run(const Args& args, const std::string& input = {}) { return test::runCount(args, here(input)); }

    // Writes each shard's list (name.lst) and its partial (name.partial), all at once through
    // xargs -P, as a batch system would run them; false when a partial is missing.
    bool writePartials(const std::vector<std::pair<std::string, std::vector<std::string>>>& shards,
                       const Args& args)
    {
        std::string names;
        for (const auto& [name, files] : shards) {
            write(name + ".lst", lines(files));
            names += name + '\n';
        }
        write("shards", names);
        // A shard with a file it cannot read exits 1 with its partial written.
        const Outcome o = test::runScript(
            "xargs -P 4 -I{} \"$TALLYFOLD_COUNT\" \"$@\" --files-from {}.lst --format partial -o {}.partial "
            "<shards 2>/dev/null; exit 0",
            args, here());
        for (const auto& shard : shards)
            if (read(shard.first + ".partial").rfind("tallyfold-partial 1\n", 0) != 0)
                return false;
        return o.code == 0;
    }

    ScratchFolder m_dir;
};

} // namespace

// A corpus cut into three shards and an empty one, each shard's partial made in parallel: merged in
// shard order, in every format and layout, they give one run's bytes, messages and exit status.
// Occurrences cross the shard borders ("\r\nthe" from b.txt into the next shard, "end\r\nd" from
// d.txt into e.txt), a name is not UTF-8, a file in the last shard cannot be read, and the
// second file looks like UTF-8 (a note, with the entry "é" in Windows-1252).
TEST_F(CountCliShards, MergedPartialsWriteWhatOneRunWrites)
{
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    write("a.txt", "the cat and the end");
    write("b.txt", "the hat, caf\xC3\xA9");
    write("caf\xE9.txt", "the dog\r\nthe");
    write("c.txt", "");
    write("d.txt", "the\r\nend");
    write("e.txt", "d of the day");
    write("f.txt", "THE END");
    const std::vector<std::string> all = {"a.txt", "b.txt", "caf\xE9.txt", "c.txt",
                                          "d.txt", "e.txt", "sub",         "f.txt"};
    write("all.lst", lines(all));
    const Args entries = {"-e", "the", "-e", "\r\nthe", "-e", "end\r\nd", "-e", "\xC3\xA9", "-e", ""};
    const std::vector<Args> outputs = {{},
                                       {"--with-filename"},
                                       {"--format", "tsv"},
                                       {"--format", "tsv", "-z"},
                                       {"--format", "json"},
                                       {"--format", "csv"},
                                       {"--layout", "table"},
                                       {"--format", "tsv", "--layout", "table"},
                                       {"--format", "csv", "--layout", "table", "--sort", "count"},
                                       {"--format", "tsv", "--sort", "file", "--top", "4"}};
    for (const Args& mode : {Args{}, Args{"--separate"}}) {
        SCOPED_TRACE(mode.empty() ? "one count" : "separate");
        ASSERT_TRUE(writePartials({{"s1", {"a.txt", "b.txt"}},
                                   {"s2", {"caf\xE9.txt", "c.txt", "d.txt"}},
                                   {"s0", {}},
                                   {"s3", {"e.txt", "sub", "f.txt"}}},
                                  entries + mode));
        for (const Args& output : outputs) {
            SCOPED_TRACE(::testing::PrintToString(output));
            const Outcome single = run(entries + mode + output + Args{"--files-from", "all.lst"});
            ASSERT_EQ(single.code, 1);
            ASSERT_EQ(single.err, "tallyfold-count: b.txt: looks like UTF-8 text; entries with characters "
                                  "outside ASCII are matched as Windows-1252 bytes: try --encoding utf-8 or "
                                  "--encoding auto\ntallyfold-count: sub: Is a directory\n");
            const Outcome merged =
                run(Args{"--merge", "s1.partial", "s2.partial", "s0.partial", "s3.partial"} + output);
            EXPECT_EQ(merged.code, single.code);
            EXPECT_EQ(merged.out, single.out);
            EXPECT_EQ(merged.err, single.err);
        }
        // Workbooks: every part alike but the time each was made.
        for (const Args& layout : {Args{}, Args{"--layout", "table"}}) {
            SCOPED_TRACE("xlsx " + ::testing::PrintToString(layout));
            ASSERT_EQ(run(entries + mode + layout +
                          Args{"--format", "xlsx", "-o", "single.xlsx", "--files-from", "all.lst"})
                          .code,
                      1);
            ASSERT_EQ(run(Args{"--merge", "s1.partial", "s2.partial", "s0.partial", "s3.partial", "--format",
                               "xlsx", "-o", "merged.xlsx"} +
                          layout)
                          .code,
                      1);
            const Outcome compared = test::runProgram(
                {"/usr/bin/python3", "-c",
                 "import sys, zipfile\n"
                 "a, b = (zipfile.ZipFile(p) for p in sys.argv[1:])\n"
                 "names = [n for n in a.namelist() if n != 'docProps/core.xml']\n"
                 "assert names and names == [n for n in b.namelist() if n != 'docProps/core.xml'], 'parts'\n"
                 "for n in names: assert a.read(n) == b.read(n), n\n",
                 "single.xlsx", "merged.xlsx"},
                here());
            EXPECT_EQ(compared.code, 0) << compared.err;
        }
        // Partials one after another on standard input, and merged partials merged again.
        const Outcome single = run(entries + mode + Args{"--format", "tsv", "--files-from", "all.lst"});
        const std::string stream =
            read("s1.partial") + read("s2.partial") + read("s0.partial") + read("s3.partial");
        EXPECT_EQ(run({"--merge", "-", "--format", "tsv"}, stream).out, single.out);
        // Through a Hadoop-like shuffle, as the README's mapper and reducer key the lines: sorted
        // by the keys after arriving in any order.
        const Outcome shuffled = test::runScript(
            "i=0; for s in s1 s2 s0 s3; do i=$((i + 1)); key=$(printf '%020d' $((i * 4096))); "
            "awk -v key=\"$key\" '{ printf \"%s\\t%012d\\t%s\\n\", key, NR, $0 }' $s.partial; done | "
            "sort -r | LC_ALL=C sort | cut -f3- | \"$TALLYFOLD_COUNT\" --merge - --format tsv",
            {}, here());
        EXPECT_EQ(shuffled.out, single.out);
        EXPECT_EQ(shuffled.code, 1);
        ASSERT_EQ(
            run({"--merge", "s1.partial", "s2.partial", "--format", "partial", "-o", "front.partial"}).code,
            0);
        ASSERT_EQ(
            run({"--merge", "s0.partial", "s3.partial", "--format", "partial", "-o", "back.partial"}).code,
            1);
        const Outcome twice = run({"--merge", "front.partial", "back.partial", "--format", "tsv"});
        EXPECT_EQ(twice.out, single.out);
        EXPECT_EQ(twice.code, 1);
        // The crossings are there to be lost: one count sees each border's once.
        if (mode.empty()) {
            EXPECT_EQ(
                run({"--merge", "s1.partial", "s2.partial", "s0.partial", "s3.partial", "--format", "tsv"})
                    .out,
                "file\tentry\tcount\n"
                "\tthe\t7\n"
                "\t\\r\\nthe\t4\n"
                "\tend\\r\\nd\t1\n"
                "\t\xC3\xA9\t0\n"
                "\t\t87\n");
        }
    }
}

// The matching options across a shard border in one-count mode: the character before and after
// an occurrence, letter case, characters of several bytes, and files read in other encodings.
TEST_F(CountCliShards, MatchingOptionsHoldAcrossTheBorder)
{
    struct Case
    {
        const char* what;
        Args options;
        std::string last;  // the first shard's last file
        std::string first; // the second shard's first file
        std::string entry;
        int count;
    };
    const std::vector<Case> cases = {
        {"letter case", {"-i"}, "the END", "d.", "end\r\nD", 1},
        {"a word on both sides", {"-w"}, "x end", "d x", "end\r\nd", 1},
        {"a letter glued after", {"-w"}, "x end", "dx", "end\r\nd", 0},
        {"a letter glued before", {"-w"}, "xend", "d x", "end\r\nd", 0},
        {"glued, but the entry ends in no word character", {"-w"}, "x end", "d-x", "end\r\nd-", 1},
        {"UTF-8 on both sides",
         {"--encoding", "utf-8"},
         "caf\xC3\xA9",
         "\xC3\xA9t\xC3\xA9",
         "\xC3\xA9\r\n\xC3\xA9",
         1},
        {"UTF-16 into Windows-1252, case folded",
         {"--encoding", "auto", "-i"},
         std::string("\xFF\xFE"
                     "c\0a\0f\0\xE9\0",
                     10),
         "\xC9t\xE9 \xFF",
         "\xC3\x89\r\n\xC3\xA9",
         1},
        {"accented words",
         {"--encoding", "utf-8", "-w", "-i"},
         "d\xC3\xA9j \xC3\xA0",
         "\xC3\x89t\xC3\xA9",
         "\xC3\x80\r\n\xC3\xA9t\xC3\xA9",
         1},
        {"Windows-1252 bytes", {}, "caf\xE9", "\xE9t\xE9", "\xC3\xA9\r\n\xC3\xA9", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("last.txt", c.last);
        write("first.txt", c.first);
        write("lone.txt", "end");
        const Args entries = c.options + Args{"-e", c.entry};
        ASSERT_TRUE(writePartials({{"p1", {"lone.txt", "last.txt"}}, {"p2", {"first.txt"}}}, entries));
        const Outcome single = run(entries + Args{"--format", "tsv", "lone.txt", "last.txt", "first.txt"});
        EXPECT_EQ(single.out,
                  "file\tentry\tcount\n\t" + tsvField(c.entry) + "\t" + std::to_string(c.count) + "\n");
        EXPECT_EQ(run({"--merge", "p1.partial", "p2.partial", "--format", "tsv"}).out, single.out);
    }
}

// Partials of different counts, and what is not a whole partial, are refused, naming the partial.
TEST_F(CountCliShards, PartialsThatDoNotMergeAreRefused)
{
    write("a.txt", "the end\n");
    ASSERT_EQ(run({"-e", "the", "--format", "partial", "-o", "the.partial", "a.txt"}).code, 0);
    ASSERT_EQ(run({"-e", "end", "--format", "partial", "-o", "end.partial", "a.txt"}).code, 0);
    ASSERT_EQ(run({"-e", "the", "-i", "--format", "partial", "-o", "folded.partial", "a.txt"}).code, 0);
    ASSERT_EQ(run({"-e", "the", "--separate", "--format", "partial", "-o", "separate.partial", "a.txt"}).code,
              0);
    std::string text = read("the.partial");
    write("cut.partial", text.substr(0, text.size() - 3));
    write("short.partial", text.substr(0, text.find("totals")));
    std::string other = text;
    other.replace(other.find("program\t") + 8,
                  other.find('\n', other.find("program\t")) - other.find("program\t") - 8, "0.0.1");
    write("other.partial", other);
    std::string newer = text;
    newer[18] = '9';
    write("newer.partial", newer);
    // Counts that fit one by one but not added up: no run counts so many, and a sum must not wrap.
    const std::string most = "18446744073709551615";
    std::string huge = text;
    huge.replace(huge.find("totals\t1\n"), 9, "totals\t" + most + "\n");
    write("huge.partial", huge);
    std::string chars = text;
    chars.replace(chars.find("chars\t"), chars.find("totals") - chars.find("chars\t"),
                  "chars\t" + most + "\n");
    write("chars.partial", chars);
    std::string hugeSeparate = read("separate.partial");
    hugeSeparate.replace(hugeSeparate.find("a.txt\t1\n"), 8, "a.txt\t" + most + "\n");
    write("huge-separate.partial", hugeSeparate);
    // Each of a one-count partial's closing records once: a second or a missing one is no
    // partial's (the join would take one of them and miss the other).
    std::string twice = text;
    twice.insert(twice.find("head\t"), "totals\t7\n");
    write("twice.partial", twice);
    std::string headless = text;
    headless.erase(headless.find("head\t"), headless.find("tail\t") - headless.find("head\t"));
    write("headless.partial", headless);
    // Entries are text: "\xff" and "\xfe" would both read as U+FFFD, and merge as one entry.
    std::string notText = text;
    notText.replace(notText.find("entry\tthe"), 9, "entry\t\\xff");
    write("not-text.partial", notText);
    // A partial holds controls only escaped: line ends made CR LF on the way, or a raw CR in a
    // name, are no partial's (and its first line is no other version's).
    std::string crlf;
    for (const char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    write("crlf.partial", crlf);
    std::string rawCr = text;
    rawCr.replace(rawCr.find("file\ta.txt"), 10, "file\ta.txt\r");
    write("raw-cr.partial", rawCr);
    const std::string tooMany = "the partials' counts add up past " + most + ": no run counts so many";

    const std::string tryHelp = "Try 'tallyfold-count --help' for more information.\n";
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"the.partial", "end.partial"}, "end.partial: a partial of other entries than the.partial"},
        {{"the.partial", "folded.partial"},
         "folded.partial: a partial counted with other matching options (--encoding, -i, -w) than "
         "the.partial"},
        {{"the.partial", "separate.partial"},
         "separate.partial: a partial of a count in separate mode, the.partial of one in one-count mode"},
        {{"the.partial", "cut.partial"},
         "cut.partial: line 14: cut short (no line end): the partial is incomplete"},
        {{"short.partial"}, "short.partial: ends before its 'end' record: the partial is incomplete"},
        {{"the.partial", "a.txt"},
         "a.txt: line 1: not a partial (it does not start with 'tallyfold-partial 1'; write one with "
         "--format partial)"},
        {{"newer.partial"},
         "newer.partial: line 1: 'tallyfold-partial 9' is another version of the partial format; this "
         "tallyfold-count reads version 1"},
        {{"the.partial", "other.partial"},
         "other.partial: a one-count partial written by tallyfold-count 0.0.1; this is " TALLYFOLD_VERSION
         ", and one-count partials merge only in the version that wrote them"},
        {{"nowhere.partial"}, "nowhere.partial: No such file or directory"},
        {{"-"}, "standard input: holds no partial"},
        {{"twice.partial"}, "twice.partial: line 12: a second 'totals' record"},
        {{"headless.partial"}, "headless.partial: line 13: no 'head' record"},
        {{"not-text.partial"}, "not-text.partial: line 8: an entry that is not UTF-8 text"},
        {{"crlf.partial"}, "crlf.partial: line 1: ends in CR LF: a partial's lines end in LF alone"},
        {{"raw-cr.partial"}, "raw-cr.partial: line 9: a control character that a partial holds only escaped"},
        {{"the.partial", "huge.partial"}, tooMany},
        {{"chars.partial"}, tooMany},
        {{"huge-separate.partial", "separate.partial", "--layout", "table"}, tooMany},
        {{"separate.partial", "huge-separate.partial"}, tooMany},
        {{"-e", "x", "the.partial"},
         "'--entry' is not for --merge: the partials hold the entries, options and files"},
        {{}, "'--merge' needs the partials (FILE arguments, '-' for standard input)"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        const Outcome o = run(Args{"--merge"} + args);
        EXPECT_EQ(o.code, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "tallyfold-count: " + message + "\n" + tryHelp);
    }
    // A line that never ends (the bytes of /dev/zero after a partial's first lines) is refused
    // once longer than any line a partial holds, each byte looked at once on the way.
    const Outcome endless = test::runScript(
        "head -n 8 the.partial | cat - /dev/zero | \"$TALLYFOLD_COUNT\" --merge -", {}, here());
    EXPECT_EQ(endless.code, 2);
    EXPECT_EQ(endless.err,
              "tallyfold-count: standard input: line 9: longer than any line of a partial\n" + tryHelp);
    // Separate-mode partials hold no symbols: another version's merge as they are.
    std::string separate = read("separate.partial");
    separate.replace(separate.find("program\t") + 8, 1, "0.0.1 was ");
    write("separate-other.partial", separate);
    EXPECT_EQ(run({"--merge", "separate.partial", "separate-other.partial", "--format", "tsv"}).out,
              "file\tentry\tcount\na.txt\tthe\t1\na.txt\tthe\t1\n");
}

// --files-from as find writes lists: LF ends a name and a CR stays in it, with -0 NUL does; names
// are bytes; the lists come after the FILE arguments and before the folders.
TEST_F(CountCliShards, FilesFromListsNamesAsFindWritesThem)
{
    write("a.txt", "the");
    write("b\r", "the the");
    write("c\nd", "the the the");
    write("caf\xE9", "x");
    write("-", "the the the the");
    ASSERT_EQ(::mkdir(path("tree").c_str(), 0755), 0);
    write("tree/t.txt", "the the the the the");

    const Args tsv = {"--format", "tsv", "--separate", "-e", "the"};
    struct Case
    {
        const char* what;
        std::string list;
        Args args;
        std::string rows;
    };
    const std::vector<Case> cases = {
        {"a CR is part of the name, an empty line none, the last needs no LF",
         "a.txt\n\nb\r\ncaf\xE9",
         {"--files-from", "list"},
         "a.txt\tthe\t1\nb\\r\tthe\t2\ncaf\\xe9\tthe\t0\n"},
        {"NUL-separated, a name holding LF",
         std::string("c\nd\0a.txt\0\0", 12),
         {"-0", "--files-from", "list"},
         "c\\nd\tthe\t3\na.txt\tthe\t1\n"},
        {"'-' in a list is a file's name", "-\n", {"--files-from", "list"}, "-\tthe\t4\n"},
        {"FILE arguments, then the lists, then the folders",
         "a.txt\n",
         {"--folder", "tree", "--files-from", "list", "b\r"},
         "b\\r\tthe\t2\na.txt\tthe\t1\ntree/t.txt\tthe\t5\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("list", c.list);
        const Outcome o = run(tsv + c.args);
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.out, "file\tentry\tcount\n" + c.rows);
        // The same list on standard input.
        Args fromInput = c.args;
        for (std::string& a : fromInput)
            if (a == "list")
                a = "-";
        EXPECT_EQ(run(tsv + fromInput, c.list).out, o.out);
    }
    const std::string tryHelp = "Try 'tallyfold-count --help' for more information.\n";
    EXPECT_EQ(run(tsv + Args{"--files-from", "-", "-"}).err,
              "tallyfold-count: '-' (standard input) given more than once\n" + tryHelp);
    EXPECT_EQ(run(tsv + Args{"--files-from", "-", "-f", "-"}).code, 2);
    EXPECT_EQ(run(tsv + Args{"-0", "a.txt"}).err,
              "tallyfold-count: '--null' is for the lists of --files-from\n" + tryHelp);
    const Outcome missing = run(tsv + Args{"--files-from", "nowhere"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err, "tallyfold-count: nowhere: No such file or directory\n");
    // A shard with no files is a partial still; a count with none is not.
    write("list", "");
    const Outcome none = run(tsv + Args{"--files-from", "list"});
    EXPECT_EQ(none.code, 2);
    EXPECT_EQ(none.err,
              "tallyfold-count: no files to search (give FILE, --files-from FILE or --folder DIR)\n" +
                  tryHelp);
    const Outcome empty = run({"-e", "the", "--format", "partial", "--files-from", "list"});
    EXPECT_EQ(empty.code, 0);
    EXPECT_NE(empty.out.find("\nend\t0\n"), std::string::npos) << empty.out;
}
