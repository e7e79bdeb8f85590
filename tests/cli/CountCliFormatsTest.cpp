// tallyfold-count's CSV and workbook formats and its table layout, run as a user would.
#include "support/CliRun.h"
#include "support/Openpyxl.h"
#include "support/ScratchFolder.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tallyfold::test;

namespace {

// Each test runs the program in its own scratch folder holding one.txt and two.txt, then checks
// the exit code and the exact bytes the program writes.
class CountCliFormats : public ::testing::Test
{
protected:
    // Counting is by substring and by case, as the expected outputs show. In one.txt "the" counts
    // 2 and "at" counts 2, from "cat" and "hat". In two.txt both count 0, since "The" is not
    // "the".
    void SetUp() override
    {
        // Stops the test before any file is written if the folder could not be made.
        ASSERT_TRUE(m_dir.isValid());
        write("one.txt", "the cat and the hat");
        write("two.txt", "The end");
    }

    // Relative names resolve against the scratch folder, even ones with folders such as
    // "no/such/folder.xlsx".
    QString path(const QString& name) const { return m_dir.filePath(name); }

    void write(const QString& name, const QByteArray& bytes) { tallyfold::writeTestFile(path(name), bytes); }

    // A file that cannot be opened reads as "<missing>", so a check against expected bytes fails
    // with a readable value rather than matching empty content.
    QByteArray read(const QString& name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Runs the program in the fixture folder with empty standard input.
    Outcome run(const QStringList& args) { return runCount(args, CliSetup::in(m_dir.path().toStdString())); }

    // The folder every test writes into and runs the program in; SetUp checks that it was made.
    tallyfold::ScratchFolder m_dir;
};

} // namespace

// Naming gone.txt, which is never written, makes the exit code 1, while the output is still
// written in full.
TEST_F(CountCliFormats, CsvAndTheTableLayoutInEachTextFormat)
{
    // name labels a failure, code is the expected exit status and expected holds standard output
    // byte for byte, line ends included.
    struct Case
    {
        const char* name;
        QStringList args;
        int code;
        std::string expected;
    };
    // csv and text end lines in CR LF and tsv in LF. In the text table each cell is padded to its
    // column's widest value and followed by a tab. The File column is eight wide from "gone.txt",
    // so "one.txt " gets one space, and "Total" makes its column five wide. csv puts a quote
    // before a leading formula sign, and tsv writes a tab inside an entry as \t.
    const std::vector<Case> cases = {
        {"csv, one count: the file column is empty",
         {"--format", "csv", "-e", "the", "-e", "at", "one.txt", "two.txt"},
         0,
         "file,entry,count\r\n"
         ",the,2\r\n"
         ",at,2\r\n"},
        {"csv, separate: quotes doubled, formulas disarmed, CR LF kept inside quotes",
         {"--format=csv", "--separate", "-e", "say \"hi\", then", "-e", "=at", "-e", "a\r\nb", "one.txt"},
         0,
         "file,entry,count\r\n"
         "one.txt,\"say \"\"hi\"\", then\",0\r\n"
         "one.txt,\"'=at\",0\r\n"
         "one.txt,\"a\r\nb\",0\r\n"},
        {"csv, a file that cannot be read gives no rows",
         {"--format", "csv", "--separate", "-e", "the", "one.txt", "gone.txt"},
         1,
         "file,entry,count\r\n"
         "one.txt,the,2\r\n"},
        {"table as text: the window's file format; a file not read keeps its row; duplicate entries "
         "keep their columns",
         {"--layout", "table", "--separate", "-e", "the", "-e", "at", "-e", "the", "one.txt", "gone.txt",
          "two.txt"},
         1,
         "File    \tthe\tat\tthe\tTotal\t\r\n"
         "one.txt \t2  \t2 \t2  \t6    \t\r\n"
         "gone.txt\t   \t  \t   \t     \t\r\n"
         "two.txt \t0  \t0 \t0  \t0    \t\r\n"
         "Total   \t2  \t2 \t2  \t6    \t\r\n"},
        {"table as tsv",
         {"--layout=table", "--format", "tsv", "--separate", "-e", "the", "-e", "a\tt", "one.txt",
          "gone.txt"},
         1,
         "File\tthe\ta\\tt\tTotal\n"
         "one.txt\t2\t0\t2\n"
         "gone.txt\t\t\t\n"
         "Total\t2\t0\t2\n"},
        {"table as csv",
         {"--layout", "table", "--format", "csv", "--separate", "-e", "the", "-e", "+1", "one.txt",
          "two.txt"},
         0,
         "File,the,\"'+1\",Total\r\n"
         "one.txt,2,0,2\r\n"
         "two.txt,0,0,0\r\n"
         "Total,2,0,2\r\n"},
        {"table in one-count mode: the Total row alone",
         {"--layout", "table", "--format", "csv", "-e", "the", "-e", "at", "one.txt", "two.txt"},
         0,
         "File,the,at,Total\r\n"
         "Total,2,2,4\r\n"},
    };
    // Each case is a separate run; a failure shows the case's name and what the program wrote to
    // standard error.
    for (const Case& c : cases) {
        const Outcome o = run(c.args);
        EXPECT_EQ(o.code, c.code) << c.name << "\n" << o.err;
        EXPECT_EQ(o.out, c.expected) << c.name;
    }
}

// The workbook is read back with python and openpyxl. Counts and totals are expected as ':n'
// cells, and names and headers as ':s' cells.
TEST_F(CountCliFormats, WorkbooksHoldCountsAsNumbers)
{
    // An empty path means no usable python was found, so the test is skipped rather than failed.
    const QString python = pythonWithOpenpyxl();
    if (python.isEmpty())
        GTEST_SKIP() << "python3 with openpyxl is not installed";

    // With -o the workbook goes to list.xlsx and standard output stays empty; gone.txt still makes
    // the exit code 1.
    Outcome o = run({"--format", "xlsx", "--separate", "-o", "list.xlsx", "-e", "the", "-e", "=at", "one.txt",
                     "gone.txt", "two.txt"});
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_EQ(o.out, "");
    // An "error" key in the returned object means the workbook could not be read, and the
    // assertion ends the test before the cells are compared.
    QJsonObject book = readWorkbook(python, path("list.xlsx"));
    ASSERT_FALSE(book.contains("error")) << book["error"].toString().toStdString();
    // Unlike csv, the workbook keeps "=at" exactly as given, as a text cell. gone.txt has no rows
    // in the list layout.
    EXPECT_EQ(workbookCells(book), QStringList({"A1=file:s", "B1=entry:s", "C1=count:s", //
                                                "A2=one.txt:s", "B2=the:s", "C2=2:n",    //
                                                "A3=one.txt:s", "B3==at:s", "C3=0:n",    //
                                                "A4=two.txt:s", "B4=the:s", "C4=0:n",    //
                                                "A5=two.txt:s", "B5==at:s", "C5=0:n"}));
    // Row 1 stays in view; the filter spans the header and the four data rows.
    EXPECT_EQ(book["freeze"].toString(), "A2");
    EXPECT_EQ(book["filter"].toString(), "A1:C5");

    o = run({"--format", "xlsx", "--layout", "table", "--separate", "-o", "table.xlsx", "-e", "the", "-e",
             "at", "one.txt", "gone.txt", "two.txt"});
    EXPECT_EQ(o.code, 1) << o.err;
    book = readWorkbook(python, path("table.xlsx"));
    ASSERT_FALSE(book.contains("error")) << book["error"].toString().toStdString();
    // gone.txt keeps its row with only its name. The filter ends at row 4, above the Total row,
    // and the freeze at B2 keeps both the header row and the File column in view.
    EXPECT_EQ(workbookCells(book), QStringList({"A1=File:s", "B1=the:s", "C1=at:s", "D1=Total:s", //
                                                "A2=one.txt:s", "B2=2:n", "C2=2:n", "D2=4:n",     //
                                                "A3=gone.txt:s",                                  //
                                                "A4=two.txt:s", "B4=0:n", "C4=0:n", "D4=0:n",     //
                                                "A5=Total:s", "B5=2:n", "C5=2:n", "D5=4:n"}));
    EXPECT_EQ(book["freeze"].toString(), "B2");
    EXPECT_EQ(book["filter"].toString(), "A1:D4");

    // One-count mode: the totals with an empty file column.
    o = run({"--format", "xlsx", "-o", "totals.xlsx", "-e", "the", "one.txt", "two.txt"});
    EXPECT_EQ(o.code, 0) << o.err;
    // Without --separate the file column is empty, so no A2 cell is written at all.
    EXPECT_EQ(workbookCells(readWorkbook(python, path("totals.xlsx"))),
              QStringList({"A1=file:s", "B1=entry:s", "C1=count:s", "B2=the:s", "C2=2:n"}));
}

// Usage errors exit with 2 and a message. Output to a file that exists, to a read-only file or
// into a missing folder is checked by what is left on disk.
TEST_F(CountCliFormats, AWorkbookGoesThroughTheAtomicWriterOrNowhere)
{
    // A workbook is never written to standard output, and json has no table.
    Outcome o = run({"--format", "xlsx", "-e", "the", "one.txt"});
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.err.find("'--format xlsx' needs '-o FILE'"), std::string::npos) << o.err;
    o = run({"--format", "json", "--layout", "table", "-e", "the", "one.txt"});
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.err.find("'--layout table' is for the text, tsv, csv and xlsx formats"), std::string::npos);
    o = run({"--layout", "grid", "-e", "the", "one.txt"});
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.err.find("invalid value 'grid' for '--layout' (list or table)"), std::string::npos);

    // An existing workbook is replaced whole; a read-only one is refused and left as it was; no
    // temporary file is left beside either.
    write("old.xlsx", "earlier");
    // Ordinary bytes stand in for an older file, so the check can see whether the run replaces it.
    o = run({"--format", "xlsx", "-o", "old.xlsx", "-e", "the", "one.txt"});
    EXPECT_EQ(o.code, 0) << o.err;
    // A workbook is a zip archive, so the replaced file begins with the zip signature instead of
    // "earlier".
    EXPECT_TRUE(read("old.xlsx").startsWith("PK\x03\x04"));
    write("locked.xlsx", "keep me");
    // Write permission is taken away from owner, group and others.
    QFile::setPermissions(path("locked.xlsx"), QFile::ReadOwner | QFile::ReadGroup);
    o = run({"--format", "xlsx", "-o", "locked.xlsx", "-e", "the", "one.txt"});
    EXPECT_EQ(o.code, 2);
    // The refused file keeps its old content.
    EXPECT_EQ(read("locked.xlsx"), "keep me");
    o = run({"--format", "xlsx", "-o", "no/such/folder.xlsx", "-e", "the", "one.txt"});
    EXPECT_EQ(o.code, 2);
    EXPECT_NE(o.err.find("No such file or directory"), std::string::npos) << o.err;
    // Hidden files are listed too, so a leftover temporary file whose name starts with a dot would
    // show up; the exact list proves that none remains.
    QStringList left = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, QStringList({"locked.xlsx", "old.xlsx", "one.txt", "two.txt"}));
}
