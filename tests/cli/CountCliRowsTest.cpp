// tallyfold-count as scripts use it: -f lists read as grep -f reads them, the rows chosen and
// ordered by --sort, --top and --min-count, NUL-ended tsv rows and the shell completion.
#include "support/CliRun.h"
#include "support/FileAccess.h"
#include "support/Openpyxl.h"
#include "support/ScratchFolder.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <set>
#include <string>
#include <vector>

using namespace tallyfold;

namespace {

using test::Outcome;

using Row = std::array<std::string, 3>; // file, entry, count
using Rows = std::vector<Row>;

// Splits at every occurrence of separator and always returns at least one part. For example,
// "a\nb\n" split on "\n" gives {"a", "b", ""}, and empty text gives {""}.
std::vector<std::string> split(const std::string& text, const std::string& separator)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + separator.size())
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

// The rows of a list written in a format, header left out. The fixtures' names and entries need
// no quoting or escaping in any of them.
Rows rowsOf(const std::string& format, const std::string& out)
{
    // Parses each output line into a file, entry and count row. A json one-count row's null file
    // reads as an empty string, the same as the empty file field of the other formats.
    Rows rows;
    // csv and text end lines in CR LF; tsv and json end them in LF.
    const bool crlf = format == "csv" || format == "text";
    std::vector<std::string> lines = split(out, crlf ? "\r\n" : "\n");
    // A final line end leaves an empty last part, which is dropped. split never returns an empty
    // list, so back() is always defined.
    if (lines.back().empty())
        lines.pop_back();
    // json writes one object per line with no header line; the other formats skip their header
    // line.
    for (std::size_t i = format == "json" ? 0 : 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (format == "json") {
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            rows.push_back({o["file"].toString().toStdString(), o["entry"].toString().toStdString(),
                            std::to_string(o["count"].toInteger())});
        } else if (format == "text") {
            // "file - entry" (or the entry alone) and the count, padded, each followed by a tab.
            std::vector<std::string> f = split(line, "\t");
            // Strips the trailing padding spaces from each field, so "2  " becomes "2".
            for (std::string& field : f)
                field.erase(field.find_last_not_of(' ') + 1);
            // With --with-filename a row reads "a.txt - the". In one-count mode no file is shown,
            // so the first field is the entry alone and the file is empty.
            const std::size_t dash = f[0].find(" - ");
            rows.push_back(dash == std::string::npos
                               ? Row{"", f[0], f[1]}
                               : Row{f[0].substr(0, dash), f[0].substr(dash + 3), f[1]});
        } else {
            // at() throws if a line holds fewer than three fields, which fails the test instead of
            // reading out of range.
            const std::vector<std::string> f = split(line, format == "csv" ? "," : "\t");
            rows.push_back({f.at(0), f.at(1), f.at(2)});
        }
    }
    return rows;
}

// Each test runs the program in a scratch folder holding a.txt, b.txt and c.txt. Entries count as
// substrings, so "at" counts 3 in a.txt, from cat, sat and mat.
class CountCliRows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stops the test before any fixture file is written if the folder could not be made.
        ASSERT_TRUE(m_dir.isValid());
        // Separate counts of the, at, cat, dog: a.txt 2 3 1 0, b.txt 1 1 0 0, c.txt 0 1 0 0.
        write("a.txt", "the cat sat on the mat");
        write("b.txt", "the hat");
        write("c.txt", "at");
    }

    // Names are bytes: some of them are no text.
    std::string path(const std::string& name) const { return m_dir.path().toStdString() + '/' + name; }
    void write(const std::string& name, const std::string& bytes) { writeTestFile(path(name), bytes); }

    // Runs the program in the fixture folder; standard input holds input.
    Outcome run(const QStringList& args, const QByteArray& input = {})
    {
        // input becomes the program's standard input; by default it is empty.
        return test::runCount(args, test::CliSetup::in(m_dir.path().toStdString(), input.toStdString()));
    }

    ScratchFolder m_dir;
};

} // namespace

// A list file as grep -f and sort read it, from a file and from standard input alike.
TEST_F(CountCliRows, ListFilesAreReadAsGrepReadsThem)
{
    // The exact message for one skipped line; with more lines the count and the plural change, as
    // the case with four shows.
    const std::string skippedOne = "tallyfold-count: 1 empty line of the entries files skipped (--keep-empty "
                                   "counts each as the empty entry)\n";
    // keepEmpty puts --keep-empty before the other arguments. entries is the expected entry column
    // in output order, and err is the exact standard error.
    struct Case
    {
        const char* name;
        std::string bytes;
        bool keepEmpty;
        std::vector<std::string> entries;
        std::string err;
    };
    // CR LF is one line end, not two. "blank lines of every kind" holds six lines: an empty one
    // ended by CR LF, "the" ended by CR, an empty one ended by CR LF, an empty one ended by LF,
    // "at", and a last empty one ended by LF. That makes four skipped lines.
    const std::vector<Case> cases = {
        {"LF, ending in LF", "the\nat\n", false, {"the", "at"}, ""},
        {"CR LF, ending in CR LF", "the\r\nat\r\n", false, {"the", "at"}, ""},
        {"lone CR", "the\rat\r", false, {"the", "at"}, ""},
        {"no line end after the last line", "the\nat", false, {"the", "at"}, ""},
        {"a blank line skipped and said", "the\n\nat\n", false, {"the", "at"}, skippedOne},
        {"a blank line kept", "the\n\nat\n", true, {"the", "", "at"}, ""},
        {"blank lines of every kind",
         "\r\nthe\r\r\n\nat\n\n",
         false,
         {"the", "at"},
         "tallyfold-count: 4 empty lines of the entries files skipped (--keep-empty counts each as the "
         "empty entry)\n"},
        {"the last line end is no line with --keep-empty either", "the\r\nat\r\n", true, {"the", "at"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("list", c.bytes);
        // Each case is read once from the file and once from standard input, and both must give
        // the same entries and message.
        for (const bool fromStandardInput : {false, true}) {
            SCOPED_TRACE(fromStandardInput ? "-f -" : "-f list");
            QStringList args = {"--format", "tsv", "-f", fromStandardInput ? "-" : "list", "a.txt"};
            if (c.keepEmpty)
                args.prepend("--keep-empty");
            // Standard input gets the bytes only for -f -; for -f list it stays empty.
            const Outcome o =
                run(args, fromStandardInput ? QByteArray::fromStdString(c.bytes) : QByteArray());
            // Skipped blank lines are reported, but they do not change the exit code.
            EXPECT_EQ(o.code, 0);
            EXPECT_EQ(o.err, c.err);
            std::vector<std::string> entries;
            // In one-count mode the tsv file field is empty, so only the entry column is compared.
            for (const Row& row : rowsOf("tsv", o.out))
                entries.push_back(row[1]);
            EXPECT_EQ(entries, c.entries);
        }
    }
    // -e, -f and -f - keep their command-line order; skipped lines are said once for all lists.
    write("one", "the\n\n");
    write("two", "\ncat\n");
    // one gives "the" and a blank line, two gives a blank line and "cat", and standard input gives
    // "at". The order is one, -e dog, -f -, two, so the rows come out the, dog, at, cat, with
    // counts 2, 0, 3 and 1 from a.txt.
    const Outcome o =
        run({"--format", "tsv", "-f", "one", "-e", "dog", "-f", "-", "-f", "two", "a.txt"}, "at\n");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "file\tentry\tcount\n\tthe\t2\n\tdog\t0\n\tat\t3\n\tcat\t1\n");
    EXPECT_EQ(o.err,
              "tallyfold-count: 2 empty lines of the entries files skipped (--keep-empty counts each as "
              "the empty entry)\n");
}

// Every format shows the same rows for a selection: one rule picks and orders them.
TEST_F(CountCliRows, SortTopAndMinCountPickTheSameRowsInEveryFormat)
{
    // rows is the expected selection, the same for every format.
    struct Case
    {
        const char* name;
        QStringList args;
        Rows rows;
    };
    // Totals over the three files: the 3, at 5, cat 1, dog 0.
    const QStringList entries = {"-e", "the", "-e", "at", "-e", "cat", "-e", "dog"};
    // Take "sort count, top, min-count": count order puts a.txt at 3 and a.txt the 2 first, then
    // the count-1 rows in file-then-entry order. min-count 1 drops the zeros, and top 4 keeps
    // a.txt at, a.txt the, a.txt cat and b.txt the. "top 0" leaves no rows, and rowsOf then
    // returns an empty list.
    const std::vector<Case> cases = {
        {"sort count: ties keep the window's order, file then entry",
         {"--separate", "--sort", "count"},
         {{"a.txt", "at", "3"},
          {"a.txt", "the", "2"},
          {"a.txt", "cat", "1"},
          {"b.txt", "the", "1"},
          {"b.txt", "at", "1"},
          {"c.txt", "at", "1"},
          {"a.txt", "dog", "0"},
          {"b.txt", "cat", "0"},
          {"b.txt", "dog", "0"},
          {"c.txt", "the", "0"},
          {"c.txt", "cat", "0"},
          {"c.txt", "dog", "0"}}},
        {"sort count, top, min-count",
         {"--separate", "--sort", "count", "--top", "4", "--min-count", "1"},
         {{"a.txt", "at", "3"}, {"a.txt", "the", "2"}, {"a.txt", "cat", "1"}, {"b.txt", "the", "1"}}},
        {"min-count alone keeps the window's order",
         {"--separate", "--min-count", "1"},
         {{"a.txt", "the", "2"},
          {"a.txt", "at", "3"},
          {"a.txt", "cat", "1"},
          {"b.txt", "the", "1"},
          {"b.txt", "at", "1"},
          {"c.txt", "at", "1"}}},
        {"top alone reaches into the second file",
         {"--separate", "--top", "5"},
         {{"a.txt", "the", "2"},
          {"a.txt", "at", "3"},
          {"a.txt", "cat", "1"},
          {"a.txt", "dog", "0"},
          {"b.txt", "the", "1"}}},
        {"sort entry: byte order, then file",
         {"--separate", "--sort", "entry", "--min-count", "1"},
         {{"a.txt", "at", "3"},
          {"b.txt", "at", "1"},
          {"c.txt", "at", "1"},
          {"a.txt", "cat", "1"},
          {"a.txt", "the", "2"},
          {"b.txt", "the", "1"}}},
        {"one count: min-count and sort apply to the totals",
         {"--sort", "count", "--min-count", "1"},
         {{"", "at", "5"}, {"", "the", "3"}, {"", "cat", "1"}}},
        {"one count: top 0", {"--top", "0"}, {}},
    };
    for (const Case& c : cases) {
        // The text rows need --with-filename to show the " - " that rowsOf splits on; json is
        // parsed from its first line, since it has no header line.
        for (const char* format : {"tsv", "json", "csv", "text"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + format);
            // The arguments go in this order: the format, --with-filename, the case's options, the
            // four entries, then the files.
            const Outcome o = run(QStringList{"--format", format, "--with-filename"} + c.args + entries +
                                  QStringList{"a.txt", "b.txt", "c.txt"});
            EXPECT_EQ(o.code, 0) << o.err;
            EXPECT_EQ(rowsOf(format, o.out), c.rows);
        }
    }
    // Files by their names' bytes, whatever order they were given in; duplicate entries by entry
    // keep theirs.
    const Outcome byFile = run({"--format", "tsv", "--separate", "--sort", "file", "--min-count", "1", "-e",
                                "at", "-e", "the", "c.txt", "a.txt", "b.txt"});
    // The files are given as c, a, b but come out a, b, c. Within a file, at stays before the as
    // given, and min-count 1 drops c.txt's the.
    EXPECT_EQ(rowsOf("tsv", byFile.out), Rows({{"a.txt", "at", "3"},
                                               {"a.txt", "the", "2"},
                                               {"b.txt", "at", "1"},
                                               {"b.txt", "the", "1"},
                                               {"c.txt", "at", "1"}}));
    // Sorting by entry keeps the two "the" rows in their given order after "at". Each duplicate
    // gets its own row with the full count: 2 + 1 = 3 over a.txt and b.txt.
    const Outcome duplicates =
        run({"--format", "json", "--sort", "entry", "-e", "the", "-e", "at", "-e", "the", "a.txt", "b.txt"});
    EXPECT_EQ(duplicates.out, "{\"file\":null,\"entry\":\"at\",\"count\":4}\n"
                              "{\"file\":null,\"entry\":\"the\",\"count\":3}\n"
                              "{\"file\":null,\"entry\":\"the\",\"count\":3}\n");
}

// With --top, sorted rows are cut back while they are gathered; the rows kept are those a full
// sort puts first, rows that arrive after a cut included.
TEST_F(CountCliRows, TopGivesTheHeadOfTheFullSortWhenRowsAreCutBackOnTheWay)
{
    // 30000 distinct entries, w100000 to w129999, one per line.
    std::string list;
    for (int i = 0; i < 30000; ++i)
        (list += 'w') += std::to_string(100000 + i) + '\n';
    write("words", list);
    QStringList files;
    // Only f3 and f6 hold matches: f3 has one w100005, and f6 has one w129999 and two w100007. The
    // other files give zero rows. f6 is the last file, so its rows arrive after many zero rows
    // have been gathered.
    for (int f = 1; f <= 6; ++f) {
        const std::string name = 'f' + std::to_string(f);
        write(name, f == 3 ? "w100005" : f == 6 ? "w129999 w100007 w100007" : "none");
        files << QString::fromStdString(name);
    }
    const QStringList args =
        QStringList{"--format", "tsv", "--separate", "--sort", "count", "-f", "words"} + files;
    const Outcome full = run(args);
    ASSERT_EQ(full.code, 0) << full.err;
    const Outcome top = run(args + QStringList{"--top", "4"});
    ASSERT_EQ(top.code, 0) << top.err;
    const Rows all = rowsOf("tsv", full.out);
    // 30000 entries times 6 files; without --top every row is kept.
    ASSERT_EQ(all.size(), 180000u);
    const Rows head(all.begin(), all.begin() + 4);
    // Count 2 comes first. Then come the two count-1 rows in file order, f3 before f6. Then comes
    // the first zero row in the given order: f1 with the first entry.
    EXPECT_EQ(head, Rows({{"f6", "w100007", "2"},
                          {"f3", "w100005", "1"},
                          {"f6", "w129999", "1"},
                          {"f1", "w100000", "0"}}));
    // --top must give exactly these four rows, in the same order.
    EXPECT_EQ(rowsOf("tsv", top.out), head);
}

// The table keeps its shape: --top picks entry columns by their totals, --sort orders columns and
// rows, --min-count blanks cells; the totals stay those of every entry.
TEST_F(CountCliRows, TheTableLayoutTakesTheSelectionAsColumnsRowsAndBlankCells)
{
    // csv holds the full expected output, line ends included.
    struct Case
    {
        const char* name;
        QStringList args;
        std::string csv;
    };
    // Files are given as c, gone, b, a; with no --sort the rows keep that order, and gone.txt
    // keeps an empty row. Totals are the 3, at 5, cat 1, dog 0, which is 9 in all. In "top ties"
    // at is given twice, each with total 5, and top 1 keeps the first. The Total column still
    // counts every entry: 14 = 3 + 5 + 1 + 0 + 5, and a.txt gives 2 + 3 + 1 + 0 + 3 = 9.
    const std::vector<Case> cases = {
        {"top 2: the two largest totals, in entry order",
         {"--separate", "--top", "2"},
         "File,the,at,Total\r\n"
         "c.txt,0,1,1\r\n"
         "gone.txt,,,\r\n"
         "b.txt,1,1,2\r\n"
         "a.txt,2,3,6\r\n"
         "Total,3,5,9\r\n"},
        {"top 2, sort count: columns and file rows largest first, a file not read last",
         {"--separate", "--top", "2", "--sort", "count"},
         "File,at,the,Total\r\n"
         "a.txt,3,2,6\r\n"
         "b.txt,1,1,2\r\n"
         "c.txt,1,0,1\r\n"
         "gone.txt,,,\r\n"
         "Total,5,3,9\r\n"},
        {"top ties: the earlier entry",
         {"--separate", "--top", "1", "-e", "at"},
         "File,at,Total\r\n"
         "c.txt,1,2\r\n"
         "gone.txt,,\r\n"
         "b.txt,1,3\r\n"
         "a.txt,3,9\r\n"
         "Total,5,14\r\n"},
        {"sort entry orders the columns, sort file the rows",
         {"--separate", "--sort", "entry"},
         "File,at,cat,dog,the,Total\r\n"
         "c.txt,1,0,0,0,1\r\n"
         "gone.txt,,,,,\r\n"
         "b.txt,1,0,0,1,2\r\n"
         "a.txt,3,1,0,2,6\r\n"
         "Total,5,1,0,3,9\r\n"},
        {"sort file",
         {"--separate", "--sort", "file"},
         "File,the,at,cat,dog,Total\r\n"
         "a.txt,2,3,1,0,6\r\n"
         "b.txt,1,1,0,0,2\r\n"
         "c.txt,0,1,0,0,1\r\n"
         "gone.txt,,,,,\r\n"
         "Total,3,5,1,0,9\r\n"},
        {"min-count, separate: the files' cells blank, the totals kept",
         {"--separate", "--min-count", "2"},
         "File,the,at,cat,dog,Total\r\n"
         "c.txt,,,,,1\r\n"
         "gone.txt,,,,,\r\n"
         "b.txt,,,,,2\r\n"
         "a.txt,2,3,,,6\r\n"
         "Total,3,5,1,0,9\r\n"},
        {"min-count, one count: the entries' totals blank",
         {"--min-count", "2"},
         "File,the,at,cat,dog,Total\r\n"
         "Total,3,5,,,9\r\n"},
        {"top in one-count mode",
         {"--top", "1"},
         "File,at,Total\r\n"
         "Total,5,9\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run(QStringList{"--format", "csv", "--layout", "table", "-e", "the", "-e", "at",
                                          "-e", "cat", "-e", "dog"} +
                              c.args + QStringList{"c.txt", "gone.txt", "b.txt", "a.txt"});
        EXPECT_EQ(o.code, 1) << o.err; // gone.txt
        EXPECT_EQ(o.out, c.csv);
    }
    // The other formats lay out the same cells.
    const QStringList args = {"--layout", "table",       "--separate", "--top", "2",    "--sort",
                              "count",    "--min-count", "2",          "-e",    "the",  "-e",
                              "at",       "-e",          "cat",        "b.txt", "a.txt"};
    // With the, at and cat over b.txt and a.txt, the totals are at 4, the 3, cat 1. top 2 keeps at
    // and the, and sort count orders the columns at, the. It also puts a.txt, with total 6, before
    // b.txt. min-count 2 blanks b.txt's 1s, while its total 2 and the Total row's 8 = 4 + 3 + 1
    // stay.
    EXPECT_EQ(run(QStringList{"--format", "tsv"} + args).out, "File\tat\tthe\tTotal\n"
                                                              "a.txt\t3\t2\t6\n"
                                                              "b.txt\t\t\t2\n"
                                                              "Total\t4\t3\t8\n");
    // Without --format the output is text: padded cells, each followed by a tab, and CR LF line
    // ends.
    EXPECT_EQ(run(args).out, "File \tat\tthe\tTotal\t\r\n"
                             "a.txt\t3 \t2  \t6    \t\r\n"
                             "b.txt\t  \t   \t2    \t\r\n"
                             "Total\t4 \t3  \t8    \t\r\n");
}

// The list layout and the table layout of a workbook both take the same selection.
TEST_F(CountCliRows, WorkbooksTakeTheSelectionToo)
{
    const QString python = test::pythonWithOpenpyxl();
    if (python.isEmpty())
        GTEST_SKIP() << "python3 with openpyxl is not installed";
    // sort count and top 2 over a.txt and b.txt leave a.txt at 3 and a.txt the 2.
    Outcome o = run({"--format", "xlsx", "-o", "list.xlsx", "--separate", "--sort", "count", "--top", "2",
                     "-e", "the", "-e", "at", "a.txt", "b.txt"});
    ASSERT_EQ(o.code, 0) << o.err;
    QJsonObject book = test::readWorkbook(python, m_dir.filePath("list.xlsx"));
    EXPECT_EQ(test::workbookCells(book),
              QStringList({"A1=file:s", "B1=entry:s", "C1=count:s", "A2=a.txt:s", "B2=at:s", "C2=3:n",
                           "A3=a.txt:s", "B3=the:s", "C3=2:n"}));
    EXPECT_EQ(book["filter"].toString(), "A1:C3");
    // top 1 keeps at, whose total is 4 from a.txt 3 and b.txt 1. min-count 2 leaves b.txt's at
    // cell unwritten. The Total column, 5 for a.txt and 7 overall, counts both entries.
    o = run({"--format", "xlsx", "--layout", "table", "-o", "table.xlsx", "--separate", "--top", "1",
             "--min-count", "2", "-e", "the", "-e", "at", "a.txt", "b.txt"});
    ASSERT_EQ(o.code, 0) << o.err;
    book = test::readWorkbook(python, m_dir.filePath("table.xlsx"));
    EXPECT_EQ(test::workbookCells(book),
              QStringList({"A1=File:s", "B1=at:s", "C1=Total:s", "A2=a.txt:s", "B2=3:n", "C2=5:n",
                           "A3=b.txt:s", "C3=2:n", "A4=Total:s", "B4=4:n", "C4=7:n"}));
    // The filter ends above the Total row.
    EXPECT_EQ(book["filter"].toString(), "A1:C3");
}

// NUL after each row, and the fields as they are: a name whose bytes are no text, or hold an LF,
// reaches xargs -0 unchanged; tab, NUL and backslash are written so that the row keeps its shape.
TEST_F(CountCliRows, NullDataEndsRowsInNulAndKeepsNamesAsTheyAre)
{
    // A folder whose file names hold an LF, a tab, a backslash and a byte that is not UTF-8.
    const std::string names = path("names");
    ASSERT_EQ(::mkdir(names.c_str(), 0755), 0);
    const auto removed = qScopeGuard([&] { removeTreeAt(AT_FDCWD, names.c_str()); }); // Qt cannot name them
    // Each file holds "the" once, so each counts 1 for it.
    for (const std::string name :
         {"plain.txt", "line\nbreak.txt", "tab\there.txt", "back\\slash.txt", "caf\xe9.txt"})
        writeTestFile(names + "/" + name, "the");
    // The explicit length of 4 keeps the NUL inside the entry "a\0b".
    write("nul.lst", std::string("a\0b\n", 4));
    // Sorted by name bytes, the files are back, caf, line, plain, tab. With three entries each,
    // top 7 keeps the three rows of each of the first two files and the first row of the third.
    const Outcome o = run({"--format", "tsv", "--null-data", "--separate", "--sort", "file", "-e", "the",
                           "-e", "x\ty", "-f", "nul.lst", "--top", "7", "--folder", "names"});
    EXPECT_EQ(o.code, 0) << o.err;
    // A tab in an entry is written as \t and a NUL as \0, and a backslash in a name is doubled.
    // The LF and the non-UTF-8 byte in names are written unchanged.
    static const char kExpected[] = "file\tentry\tcount\0"
                                    "names/back\\\\slash.txt\tthe\t1\0"
                                    "names/back\\\\slash.txt\tx\\ty\t0\0"
                                    "names/back\\\\slash.txt\ta\\0b\t0\0"
                                    "names/caf\xe9.txt\tthe\t1\0"
                                    "names/caf\xe9.txt\tx\\ty\t0\0"
                                    "names/caf\xe9.txt\ta\\0b\t0\0"
                                    "names/line\nbreak.txt\tthe\t1\0";
    // Subtracting one from sizeof drops the literal's own terminating NUL but keeps the NULs
    // inside it.
    EXPECT_EQ(o.out, std::string(kExpected, sizeof kExpected - 1));
    // What cut -z -f1 | xargs -0 would hand on names the files themselves.
    std::vector<std::string> rows = split(o.out, std::string(1, '\0'));
    // Skips the header and the empty part after the last NUL.
    for (std::size_t i = 1; i + 1 < rows.size(); ++i) {
        const std::string file = rows[i].substr(0, rows[i].find('\t'));
        struct stat st = {};
        // A name with a backslash is written with the backslash doubled, so it is not checked
        // against the disk. The other names, the one with an LF included, must name existing
        // files.
        if (file.find('\\') == std::string::npos) {
            EXPECT_EQ(::stat(path(file).c_str(), &st), 0) << file;
        }
    }
    // Every row, the last one included, ends in NUL.
    EXPECT_EQ(rows.back(), "");

    // -z gives the same NUL-ended rows for the table layout; "--" ends the options before the
    // files.
    const Outcome table = run(
        {"--format", "tsv", "-z", "--layout", "table", "--separate", "-e", "the", "--", "a.txt", "b.txt"});
    static const char kTable[] = "File\tthe\tTotal\0a.txt\t2\t2\0b.txt\t1\t1\0Total\t3\t3\0";
    EXPECT_EQ(table.out, std::string(kTable, sizeof kTable - 1));
    const Outcome csv = run({"--format", "csv", "--null-data", "-e", "the", "a.txt"});
    // Refused as a usage error, with exit code 2.
    EXPECT_EQ(csv.code, 2);
    EXPECT_EQ(csv.err, "tallyfold-count: '--null-data' is for the tsv format\n"
                       "Try 'tallyfold-count --help' for more information.\n");
}

namespace {

// The long options --help shows, each once.
std::set<std::string> helpOptions(const std::string& help)
{
    // Matches lines that start with two spaces and then either a short option with ", " or four
    // spaces, and captures the long option. The set drops repeats.
    std::set<std::string> options;
    const QRegularExpression option(QStringLiteral("^  (?:-\\w, |    )(--[a-z-]+)"),
                                    QRegularExpression::MultilineOption);
    for (auto it = option.globalMatch(QString::fromStdString(help)); it.hasNext();)
        options.insert(it.next().captured(1).toStdString());
    return options;
}

// Runs script with the given shell's -c option. The code is -1 if the shell did not exit normally,
// and a run longer than 60 seconds fails the test.
Outcome runShell(const QString& shell, const QString& script)
{
    QProcess p;
    p.start(shell, {"-c", script});
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

} // namespace

// The build writes the scripts from the program's own option table; loaded into bash, the script
// offers every option --help shows and the values each option takes.
TEST_F(CountCliRows, BashCompletionOffersWhatHelpShows)
{
    // The build supplies TALLYFOLD_COMPLETION_DIR as a string literal, which is joined to the
    // script's path.
    const QString script = QStringLiteral(TALLYFOLD_COMPLETION_DIR "/bash/tallyfold-count");
    QFile built(script);
    ASSERT_TRUE(built.open(QIODevice::ReadOnly)) << script.toStdString();
    // The built script must equal what --completion bash prints, byte for byte.
    EXPECT_EQ(built.readAll().toStdString(), run({"--completion", "bash"}).out);
    // An empty list.lst and a folder named dirs give one file and one folder to complete.
    write("list.lst", "");
    ASSERT_EQ(::mkdir(path("dirs").c_str(), 0755), 0);

    // Completes the last of words, with '=' breaking words as bash does by default.
    const auto complete = [&](const QString& words) {
        // The script is sourced, exiting with 9 if that fails, and run from the scratch folder so
        // names complete against it. The completion function is called with COMP_CWORD on the last
        // word. printf prints each reply on its own line, and with no replies it still prints one
        // "\n", which the cases that expect "\n" rely on.
        const Outcome o = runShell("bash", "source '" + script + "' || exit 9; cd '" + m_dir.path() +
                                               "'; COMP_WORDS=(" + words +
                                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tallyfold_count; "
                                               "printf '%s\\n' \"${COMPREPLY[@]}\"");
        EXPECT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(o.err, "");
        return o.out;
    };
    struct Case
    {
        QString words;
        std::string offered;
    };
    // In "--format = t" the '=' stands as its own word, as bash splits it by default, so plain
    // values are offered. The quoted '' stands for an empty word being completed.
    const std::vector<Case> cases = {
        {"tallyfold-count --so", "--sort\n"},
        {"tallyfold-count --sort c", "count\n"},
        {"tallyfold-count --format = t", "text\ntsv\n"},
        {"tallyfold-count --format=t", "--format=text\n--format=tsv\n"}, // '=' not a word break
        {"tallyfold-count --layout ''", "list\ntable\n"},
        {"tallyfold-count -f li", "list.lst\n"},
        {"tallyfold-count -o d", "dirs\n"},
        {"tallyfold-count --folder d", "dirs\n"},
        {"tallyfold-count --folder a", "\n"}, // folders only
        {"tallyfold-count --top ''", "\n"},
        {"tallyfold-count -e the -- --so", "\n"}, // after --, files only
        {"tallyfold-count -e the a.", "a.txt\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.toStdString());
        EXPECT_EQ(complete(c.words), c.offered);
    }

    // Requiring three known options keeps an empty set from passing the comparison, for example
    // one left by a changed --help layout.
    const std::set<std::string> shown = helpOptions(run({"--help"}).out);
    EXPECT_TRUE(shown.count("--min-count") && shown.count("--null-data") && shown.count("--entry"))
        << shown.size();
    std::set<std::string> offered;
    // Completing "--" offers every long option, one per line; the empty part after the last line
    // end is dropped.
    for (const std::string& word : split(complete("tallyfold-count --"), "\n"))
        if (!word.empty())
            offered.insert(word);
    EXPECT_EQ(offered, shown);
}

TEST_F(CountCliRows, ZshCompletionNamesWhatHelpShows)
{
    // The zsh script is checked the same way: it must match --completion zsh and name every option
    // --help shows.
    const QString script = QStringLiteral(TALLYFOLD_COMPLETION_DIR "/zsh/_tallyfold-count");
    QFile built(script);
    ASSERT_TRUE(built.open(QIODevice::ReadOnly)) << script.toStdString();
    const std::string text = built.readAll().toStdString();
    EXPECT_EQ(text, run({"--completion", "zsh"}).out);
    // zsh's completion system reads the #compdef line to bind the script to the command.
    EXPECT_TRUE(text.starts_with("#compdef tallyfold-count\n"));
    // Each option must appear preceded by a quote, a comma or '*' and followed by '=', '[' or '}',
    // the places an option takes in an _arguments spec.
    for (const std::string& option : helpOptions(run({"--help"}).out)) {
        const QRegularExpression pattern(
            "[',*]" + QRegularExpression::escape(QString::fromStdString(option)) + "[=\\[}]");
        EXPECT_TRUE(pattern.match(QString::fromStdString(text)).hasMatch()) << option;
    }
    // The text checks above need no zsh; only the run below does.
    if (::access("/bin/zsh", X_OK) != 0 && ::access("/usr/bin/zsh", X_OK) != 0)
        GTEST_SKIP() << "zsh is not installed";
    // Parsed by zsh, and _arguments given exactly the arguments written (an _arguments that records them).
    const Outcome o = runShell("zsh", "_arguments() { print -rl -- \"$@\" }; source '" + script + "'");
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const std::vector<std::string> arguments = split(o.out, "\n");
    // The sort option's spec must name its three values.
    EXPECT_NE(
        std::find(arguments.begin(), arguments.end(), "--sort=[order of the rows]:KEY:(count entry file)"),
        arguments.end())
        << o.out;
    EXPECT_NE(
        std::find(arguments.begin(), arguments.end(), "(-o --output)--output=[write to FILE]:FILE:_files"),
        arguments.end());
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "*-e+[count TEXT]:TEXT: "), arguments.end());
    EXPECT_NE(std::find(arguments.begin(), arguments.end(),
                        "--with-filename[put the file's path before each entry]"),
              arguments.end());
}
