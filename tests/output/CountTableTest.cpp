#include "output/CountTable.h"

#include <gtest/gtest.h>

using namespace tallyfold;

namespace {

// The table as CSV text, one string per record without its CR LF.
QStringList records(const CountTable& table)
{
    QStringList lines = QString::fromStdString(tableCsv(table)).split("\r\n");
    EXPECT_EQ(lines.takeLast(), ""); // every record ends in CR LF
    return lines;
}

} // namespace

TEST(OutputCountTable, FilesByEntriesWithTotalsAndAFailedFileKeepsItsRow)
{
    // Entries repeat: each listed entry keeps its own column, as the results list keeps its row.
    RunCounts run = RunCounts::start(true, {"/d/one.txt", "/d/gone.txt", "/d/two.txt"}, {"the", "at", "the"});
    run.recordCounts(0, {2, 2, 2});
    run.recordFailure(1, "Permission denied");
    run.recordCounts(2, {0, 1, 0});
    const CountTable t(run);

    EXPECT_EQ(t.rowCount(), 4);
    EXPECT_EQ(t.columnCount(), 4);
    EXPECT_TRUE(t.failed(1));
    EXPECT_EQ(t.failure(1), "Permission denied");
    EXPECT_FALSE(t.failed(0));
    EXPECT_FALSE(t.failed(3));
    EXPECT_EQ(t.value(1, 0), std::nullopt);
    EXPECT_EQ(t.value(1, 3), std::nullopt);
    EXPECT_EQ(records(t), QStringList({"File,the,at,the,Total", //
                                       "/d/one.txt,2,2,2,6",    //
                                       "/d/gone.txt,,,,",       // not read: no counts, no total
                                       "/d/two.txt,0,1,0,1",    //
                                       "Total,2,3,2,7"}));
}

TEST(OutputCountTable, OneCountModeIsASingleRowOfTotals)
{
    RunCounts run = RunCounts::start(false, {"/d/one.txt", "/d/two.txt"}, {"the", "at"});
    run.recordFailure(1, "No such file or directory");
    run.recordCounts(std::size_t(-1), {2, 2});
    const CountTable t(run);
    EXPECT_EQ(t.fileCount(), 0);
    EXPECT_EQ(records(t), QStringList({"File,the,at,Total", "Total,2,2,4"}));
}

TEST(OutputCountTable, LabelsAreShownAsAPersonReadsThemAndQuotedInCsv)
{
    // A file name with a byte that is not UTF-8 (held as a lone surrogate) shows U+FFFD; an entry
    // with a comma or a formula's first character is quoted and disarmed.
    const QString odd = QString("/d/a") + QChar(0xDCFF) + QString(".txt");
    RunCounts run = RunCounts::start(true, {odd}, {"a,b", "=1"});
    run.recordCounts(0, {1, 0});
    const CountTable t(run);
    EXPECT_EQ(t.rowLabel(0), QString("/d/a") + QChar(0xFFFD) + ".txt");
    EXPECT_EQ(t.file(0), odd);
    EXPECT_EQ(records(t),
              QStringList({"File,\"a,b\",\"'=1\",Total", "/d/a\xEF\xBF\xBD.txt,1,0,1", "Total,1,0,1"}));
}

TEST(OutputCountTable, NoEntriesOrNoFilesStillGiveTheTotals)
{
    EXPECT_EQ(records(CountTable(RunCounts::start(true, {"/a"}, {}))),
              QStringList({"File,Total", "/a,0", "Total,0"}));
    EXPECT_EQ(records(CountTable(RunCounts::start(true, {}, {"x"}))),
              QStringList({"File,x,Total", "Total,0,0"}));
    EXPECT_EQ(records(CountTable()), QStringList({"File,Total", "Total,0"}));
}

TEST(OutputChartBars, LargestFirstTheTopOnesAndHowManyMore)
{
    RunCounts run = RunCounts::start(true, {"/d/one.txt", "/d/gone.txt", "/d/two.txt", "/e/three.txt"},
                                     {"a", "b", "c", "d"});
    run.recordCounts(0, {1, 5, 0, 5});
    run.recordFailure(1, "gone");
    run.recordCounts(2, {3, 0, 0, 1});
    run.recordCounts(3, {2, 0, 7, 0});
    const CountTable t(run);

    const Bars all = entryTotalBars(t, 3);
    EXPECT_EQ(all.labels, QStringList({"c", "a", "d"})); // 6, 5, 7, 6: ties keep list order
    EXPECT_EQ(all.values, std::vector<std::uint64_t>({7, 6, 6}));
    EXPECT_EQ(all.more, 1);

    // One entry across the files that were read, by file name.
    const Bars a = fileBars(t, 0, 50, true);
    EXPECT_EQ(a.labels, QStringList({"two.txt", "three.txt", "one.txt"}));
    EXPECT_EQ(a.values, std::vector<std::uint64_t>({3, 2, 1}));
    EXPECT_EQ(a.more, 0);
    const Bars inOrder = fileBars(t, 0, 2, false);
    EXPECT_EQ(inOrder.labels, QStringList({"one.txt", "two.txt"}));
    EXPECT_EQ(inOrder.more, 1);
    EXPECT_TRUE(fileBars(t, 9, 50, true).labels.isEmpty());
}
