/*
 * Exercises the helpers behind the results list: tick commands, the space-bar toggle, header-click
 * sorting, copying a selection as aligned text, the nothing-ticked message and the status-bar
 * counts. Each helper is given a RowTable built by the local table(), which fills the two columns
 * and the tick flags directly, and returns its result as a new value. The text sort is compared
 * with sortNames so that the list orders rows the way the folder scan orders names.
 */
#include "output/ResultRows.h"
#include "lists/FolderScan.h"
#include "output/ColumnText.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace tallyfold;

namespace {

// Unlike the shared fixture, the two columns may have different lengths; toggledTicks below passes
// no counts at all.
RowTable table(const QStringList& texts, const QStringList& counts, std::vector<char> ticks)
{
    RowTable rows;
    rows.headers = QStringList{"Results", "Count"};
    rows.columns = {std::vector<QString>(texts.begin(), texts.end()),
                    std::vector<QString>(counts.begin(), counts.end())};
    rows.ticks = std::move(ticks);
    return rows;
}

} // namespace

TEST(ResultRows, TickCommands)
{
    // The counts cover zero, an empty cell, the largest 64-bit value and a text that is no count,
    // so TickAboveZero meets each case.
    const RowTable rows =
        table({"a", "b", "c", "d", "e"}, {"0", "3", "", "18446744073709551615", "x1"}, {1, 0, 1, 0, 0});
    EXPECT_EQ(changedTicks(rows, TickChange::TickAll), (std::vector<char>{1, 1, 1, 1, 1}));
    EXPECT_EQ(changedTicks(rows, TickChange::UntickAll), (std::vector<char>{0, 0, 0, 0, 0}));
    // Invert flips each flag: 1,0,1,0,0 becomes 0,1,0,1,1.
    EXPECT_EQ(changedTicks(rows, TickChange::Invert), (std::vector<char>{0, 1, 0, 1, 1}));
    // Rows above zero are ticked; the others keep theirs (a ticked zero stays ticked).
    EXPECT_EQ(changedTicks(rows, TickChange::TickAboveZero), (std::vector<char>{1, 1, 1, 1, 0}));
    EXPECT_EQ(changedTicks(table({}, {}, {}), TickChange::TickAll), std::vector<char>{});
}

TEST(ResultRows, SpaceGivesEverySelectedRowTheOppositeOfTheCurrentOne)
{
    const RowTable rows = table({"a", "b", "c", "d"}, {}, {1, 0, 1, 0});
    // Current row 1 is unticked, so every selected row takes a tick; with current row 0, which is
    // ticked, they all lose it, and row 2, not selected, keeps its own.
    EXPECT_EQ(toggledTicks(rows, {0, 1, 3}, 1), (std::vector<char>{1, 1, 1, 1}));
    EXPECT_EQ(toggledTicks(rows, {0, 1, 3}, 0), (std::vector<char>{0, 0, 1, 0}));
    EXPECT_EQ(toggledTicks(rows, {2}, -1), (std::vector<char>{1, 0, 1, 0})); // no current row: tick
}

TEST(ResultRows, HeaderClickOrders)
{
    const RowTable rows =
        table({"b", "B", "a", "c", "a", "é"}, {"10", "9", "", "100", "9", "2"}, std::vector<char>(6, 0));
    // Counts numerically, a cell without a number first; equal counts keep the run's order.
    EXPECT_EQ(sortedRowOrder(rows, kCountColumn, false), (std::vector<int>{2, 5, 1, 4, 0, 3}));
    // Descending is not the ascending list reversed: the two 9s stay in run order 1 then 4, and
    // the cell with no number goes last.
    EXPECT_EQ(sortedRowOrder(rows, kCountColumn, true), (std::vector<int>{3, 0, 1, 4, 5, 2}));
    // Texts as the folder scan orders names: case-insensitive, the capital first on a tie.
    EXPECT_EQ(sortedRowOrder(rows, 0, false), (std::vector<int>{2, 4, 1, 0, 3, 5}));
    // Descending puts é first and keeps the tied a rows in run order, 2 then 4.
    EXPECT_EQ(sortedRowOrder(rows, 0, true), (std::vector<int>{5, 3, 0, 1, 2, 4}));

    // The ascending order of the text column must equal sortNames applied to the same names.
    QStringList names;
    for (int r : sortedRowOrder(rows, 0, false))
        names << rows.cell(r, 0);
    QStringList scanned{"b", "B", "a", "c", "a", "é"};
    sortNames(scanned);
    EXPECT_EQ(names, scanned);

    // A sort told to stop gives no order rather than a part of one; one never told sorts.
    std::atomic<bool> stop{false};
    // A flag that is never set changes nothing.
    EXPECT_EQ(sortedRowOrder(rows, 0, false, &stop), (std::vector<int>{2, 4, 1, 0, 3, 5}));
    stop = true;
    EXPECT_TRUE(sortedRowOrder(rows, 0, false, &stop).empty());
    EXPECT_TRUE(sortedRowOrder(rows, kCountColumn, true, &stop).empty());
}

TEST(ResultRows, CopiedSelectionIsAlignedOverTheChosenRowsOnly)
{
    const RowTable rows = table({"apple", "banana split", "fig"}, {"3", "12", "7"}, {0, 0, 0});
    // rowsOnly keeps the order it is given and drops index 9, past the three rows.
    const RowTable chosen = rowsOnly(rows, {2, 0, 9});
    // The text column is padded to the widest chosen text, apple at five characters, so fig gets
    // two spaces; banana split, not chosen, does not widen it.
    EXPECT_EQ(alignedText(chosen, false), QStringLiteral("fig  \t7\t\r\napple\t3\t\r\n"));
}

TEST(ResultRows, NothingTickedIsSaidOnce)
{
    EXPECT_TRUE(nothingTickedMessage(table({"a", "b"}, {"1", "2"}, {0, 1})).isEmpty());
    EXPECT_FALSE(nothingTickedMessage(table({"a", "b"}, {"1", "2"}, {0, 0})).isEmpty());
    EXPECT_FALSE(nothingTickedMessage(table({}, {}, {})).isEmpty());
    // An empty list gets a different message from a list whose rows are all unticked.
    EXPECT_NE(nothingTickedMessage(table({}, {}, {})), nothingTickedMessage(table({"a"}, {"1"}, {0})));
}

TEST(ResultRows, StatusCounts)
{
    // Each number picks its own singular or plural: 1 file, 1 entry, 1 result row.
    EXPECT_EQ(listCountsText(1, 2, 28, 0),
              QStringLiteral("1 file  \u00b7  2 entries  \u00b7  28 result rows, 0 ticked"));
    EXPECT_EQ(listCountsText(0, 1, 1, 1),
              QStringLiteral("0 files  \u00b7  1 entry  \u00b7  1 result row, 1 ticked"));
    // Large numbers in the user's own way of grouping digits.
    const QLocale before;
    // The default locale is set to get a known digit grouping and put back afterwards so later
    // tests see the locale they started with.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(
        listCountsText(2600, 1000, 2600000, 12345),
        QStringLiteral("2,600 files  \u00b7  1,000 entries  \u00b7  2,600,000 result rows, 12,345 ticked"));
    QLocale::setDefault(before);
}
