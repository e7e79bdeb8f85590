/*
 * Tests ListModel, a Qt item model holding rows of text with sub-item columns, optional tick boxes
 * and column headers. Each test uses both the list's 1-based accessors (text, subItem, checked,
 * count) and the 0-based QAbstractItemModel interface (index, data, setData, flags, rowCount), and
 * checks that the two agree. Operations that add, remove, reorder, tick or clear rows must keep
 * each row's text, sub-items and tick together. snapshot() copies the rows into a RowTable that
 * later changes leave as it was. The last test runs a QCoreApplication to check that views hear of
 * new rows in contiguous batches.
 */
#include "components/ListModel.h"
#include "common/Failure.h"
#include "common/Paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace tallyfold;

TEST(ListModel, RowsComeBackInTheOrderAddedWithSubItemsAndClearTicks)
{
    // The constructor's flag decides whether rows carry tick boxes, so checked() and setTicks have
    // an effect here.
    ListModel list(true);
    list.addColumnHeader(QStringLiteral("Results"));
    list.addColumnHeader(QStringLiteral("Count"));
    EXPECT_EQ(list.count(), 0);
    // add returns the new row's 1-based position, so the first row is 1 and the second is 2.
    EXPECT_EQ(list.add(QStringLiteral("b")), 1);
    EXPECT_EQ(list.add(QStringLiteral("a")), 2);
    // Column 1 is the first sub-item column after the text; row 2 is "a".
    list.setSubItem(2, 1, QStringLiteral("7"));
    // The second list gives each new row its column-1 sub-item: "c" (row 3) gets "1" and "d" (row
    // 4) gets "0".
    list.addRows({QStringLiteral("c"), QStringLiteral("d")}, {QStringLiteral("1"), QStringLiteral("0")});

    EXPECT_EQ(list.texts(), (QStringList{"b", "a", "c", "d"}));
    EXPECT_EQ(list.subItem(1, 1), QString()); // never set reads empty
    EXPECT_EQ(list.subItem(2, 1), QStringLiteral("7"));
    EXPECT_EQ(list.subItem(4, 1), QStringLiteral("0"));
    // Column 5 has no header and was never set, yet reading it gives an empty string instead of
    // throwing.
    EXPECT_EQ(list.subItem(4, 5), QString());
    for (int i = 1; i <= list.count(); ++i)
        EXPECT_FALSE(list.checked(i));

    // Valid rows run from 1 to count(), so both 0 and count()+1 (here 5) throw Failure.
    EXPECT_THROW(list.text(0), Failure);
    EXPECT_THROW(list.text(5), Failure);
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.columnHeaderCount(), 2); // clearing rows keeps the headers
}

TEST(ListModel, OnlyTheUsersClickTicksARowAndOnlyWhereBoxesAreShown)
{
    ListModel results(true);
    ListModel files(false);
    for (ListModel* list : {&results, &files}) {
        list->addColumnHeader(QStringLiteral("A"));
        list->add(QStringLiteral("x"));
        list->add(QStringLiteral("y"));
    }
    // flags() offers ItemIsUserCheckable only for the list built with boxes, and that list's
    // data() gives no check state either.
    EXPECT_TRUE(results.flags(results.index(0, 0)).testFlag(Qt::ItemIsUserCheckable));
    EXPECT_FALSE(files.flags(files.index(0, 0)).testFlag(Qt::ItemIsUserCheckable));
    EXPECT_FALSE(files.data(files.index(0, 0), Qt::CheckStateRole).isValid());

    // Model indexes are 0-based, so index(1, 0) is a click on row 2, "y", and only checked(2)
    // turns true.
    EXPECT_TRUE(results.setData(results.index(1, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_FALSE(results.checked(1));
    EXPECT_TRUE(results.checked(2));
    // A list without boxes refuses the change and returns false.
    EXPECT_FALSE(files.setData(files.index(1, 0), Qt::Checked, Qt::CheckStateRole));

    // RowTable rows are 0-based like the model: cell(1, 0) is the second row's text, and ticks
    // holds one char per row.
    const RowTable table = results.snapshot();
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.ticks, (std::vector<char>{0, 1}));
    EXPECT_EQ(table.cell(1, 0), QStringLiteral("y"));
}

TEST(ListModel, ColumnHeaders)
{
    ListModel list(false);
    list.addColumnHeader(QStringLiteral("Results"));
    list.addColumnHeader(QStringLiteral("Count"));
    // Header positions are 1-based here, while headerData takes Qt's 0-based section, so section 0
    // reads "Results".
    list.setColumnHeaderWidth(1, 6000);
    list.setColumnHeaderWidth(2, 1000);
    EXPECT_EQ(list.columnHeaderCount(), 2);
    EXPECT_EQ(list.columnHeaderText(2), QStringLiteral("Count"));
    EXPECT_EQ(list.columnHeaderWidth(1), 6000);
    EXPECT_EQ(list.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Results"));
    EXPECT_THROW(list.columnHeaderText(3), Failure);
}

TEST(ListModel, ShowsANamesBytesThatAreNotUtf8AsReplacementsAndKeepsThem)
{
    ListModel files(false);
    files.addColumnHeader(QStringLiteral("File"));
    // The byte 0xE9 alone is not valid UTF-8. The display role shows U+FFFD in its place, while
    // encodePath of the stored text gives back the original bytes.
    const QString row = decodePath("/data/caf\xe9.txt");
    files.add(row);
    EXPECT_EQ(files.data(files.index(0, 0), Qt::DisplayRole).toString(),
              QStringLiteral("/data/caf\uFFFD.txt"));
    EXPECT_EQ(encodePath(files.text(1)), QByteArray("/data/caf\xe9.txt"));
}

namespace {

// A results list whose rows are "r0".."r<n-1>" with counts "0".."<n-1>" and the given ticks.
void fillResults(ListModel& list, int n, const std::vector<int>& ticked)
{
    // Each row's count equals its index, so "r17" gets "17"; later tests rely on this through
    // text(i).mid(1).
    list.addColumnHeader(QStringLiteral("Results"));
    list.addColumnHeader(QStringLiteral("Count"));
    QStringList texts, counts;
    for (int r = 0; r < n; ++r) {
        texts << QStringLiteral("r%1").arg(r);
        counts << QString::number(r);
    }
    list.addRows(texts, counts);
    // Ticks are given by 0-based row, through the same setData path a user's click takes.
    for (int r : ticked)
        list.setData(list.index(r, 0), Qt::Checked, Qt::CheckStateRole);
}

} // namespace

TEST(ListModel, RemovedRowsTakeTheirSubItemsAndTicksWithThem)
{
    // Few runs are removed one by one, many in one pass: both must leave the same rows.
    for (const int step : {7, 2}) {
        ListModel list(true);
        // 400 rows, with ticks on r0, r2, r3 and r399.
        fillResults(list, 400, {0, 2, 3, 399});
        // removeRows takes 0-based rows. It ignores the duplicate 3 and the out-of-range -1 and
        // 400, so this part removes only r1, r3 and r399.
        std::vector<int> gone{399, 3, 3, 1, -1, 400}; // any order, duplicates, out of range
        // Step 7 removes 43 scattered rows (100, 107, ..., 394); step 2 removes 150 single rows
        // (100, 102, ..., 398).
        for (int r = 100; r < 400; r += step)
            gone.push_back(r);
        list.removeRows(gone);
        QStringList expected;
        for (int r = 0; r < 400; ++r)
            if (r != 1 && r != 3 && r != 399 && !(r >= 100 && (r - 100) % step == 0))
                expected << QStringLiteral("r%1").arg(r);
        ASSERT_EQ(list.texts(), expected) << step;
        for (int i = 1; i <= list.count(); ++i)
            EXPECT_EQ(list.subItem(i, 1), list.text(i).mid(1)) << step;
        // r3 and r399 were removed, so the surviving ticked rows r0 and r2 are now rows 1 and 2,
        // and the tick count drops from 4 to 2.
        EXPECT_TRUE(list.checked(1));
        EXPECT_TRUE(list.checked(2)); // r2
        EXPECT_EQ(list.tickedCount(), 2);
    }
}

TEST(ListModel, ReorderAndSetTicksKeepEachRowWhole)
{
    ListModel list(true);
    fillResults(list, 4, {1});
    list.setSubItem(4, 2, QStringLiteral("x")); // a column only one row has
    // Entry k names the old 0-based row that moves to position k, so old row 3, "r3", comes first.
    // Its column-2 "x" goes with it to row 1, and r1's tick moves to row 2.
    list.reorder({3, 1, 0, 2});
    EXPECT_EQ(list.texts(), (QStringList{"r3", "r1", "r0", "r2"}));
    EXPECT_EQ(list.subItem(1, 1), QStringLiteral("3"));
    EXPECT_EQ(list.subItem(1, 2), QStringLiteral("x"));
    EXPECT_EQ(list.subItem(2, 2), QString());
    EXPECT_TRUE(list.checked(2));
    EXPECT_EQ(list.tickedCount(), 1);

    // An order made before rows were appended moves the rows it knows; the new ones stay last.
    // Only what moves or removes rows counts as a reshape.
    const quint64 reshapes = list.reshapes();
    // Appending rows, setting sub-items and setting ticks all leave reshapes() as it was.
    list.add(QStringLiteral("late"));
    list.setSubItem(5, 1, QStringLiteral("9"));
    // setTicks takes one entry per 0-based row, so this ticks row 2, "r1".
    list.setTicks({0, 1, 0, 0, 0});
    EXPECT_EQ(list.reshapes(), reshapes);
    // The order covers only rows 0 to 3, so "late" keeps its sub-item and stays at row 5.
    list.reorder({1, 0, 2, 3});
    EXPECT_EQ(list.texts(), (QStringList{"r1", "r3", "r0", "r2", "late"}));
    EXPECT_TRUE(list.checked(1));
    EXPECT_EQ(list.subItem(5, 1), QStringLiteral("9"));
    EXPECT_NE(list.reshapes(), reshapes);
    // Six entries for five rows do not form an order of the list, so nothing moves.
    list.reorder({0, 1, 2, 3, 4, 5}); // longer than the list: no order of it
    EXPECT_EQ(list.texts(), (QStringList{"r1", "r3", "r0", "r2", "late"}));
    // This removes "late", leaving r1, r3, r0, r2, which the next order turns into r3, r1, r0, r2.
    list.removeRows({4});
    list.reorder({1, 0, 2, 3});

    list.setTicks({1, 1, 0, 1});
    EXPECT_EQ(list.snapshot().ticks, (std::vector<char>{1, 1, 0, 1}));
    EXPECT_EQ(list.tickedCount(), 3);
    list.setData(list.index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    // tickedCount falls to 2, not 1, because the row was already unticked.
    list.setData(list.index(0, 0), Qt::Unchecked, Qt::CheckStateRole); // twice counts once
    EXPECT_EQ(list.tickedCount(), 2);
    list.clear();
    EXPECT_EQ(list.tickedCount(), 0);

    ListModel files(false); // a list without boxes never holds a tick
    fillResults(files, 2, {});
    // The ticks are dropped, since this list has no boxes.
    files.setTicks({1, 1});
    EXPECT_EQ(files.tickedCount(), 0);
}

TEST(ListModel, CountRowsReadAsTheirJoinedTextsEverywhere)
{
    ListModel results(true);
    results.addColumnHeader(QStringLiteral("Results"));
    results.addColumnHeader(QStringLiteral("Count"));
    const QStringList entries{"the", "caf\u00e9", ""};
    const QString head = decodePath("/d/\xff.txt") + QStringLiteral(" - ");
    results.add(QStringLiteral("typed"));
    // A row reads head + entry where its flag is 1 and the bare entry where it is 0, with its
    // count's decimal text in column 1. ~0-1 therefore reads "18446744073709551614", and the empty
    // entry with flag 1 gives the head alone.
    results.addCountRows(head, entries, {1, 0, 1}, {2, 0, ~std::uint64_t(0) - 1});
    results.addCountRows(QStringLiteral("/e - "), entries, {0, 1, 1}, {7, 8, 9}); // the same list again
    QStringList other = entries;
    other[0] = QStringLiteral("then"); // another list of the same length
    results.addCountRows(QString(), other, {0, 0, 0}, {1, 1, 1});

    // "typed" came from add, so it has no count and column 1 reads empty.
    const QStringList texts{"typed",          head + "the", "caf\u00e9", head,        "the",
                            "/e - caf\u00e9", "/e - ",      "then",      "caf\u00e9", ""};
    const QStringList counts{"", "2", "0", "18446744073709551614", "7", "8", "9", "1", "1", "1"};
    EXPECT_EQ(results.texts(), texts);
    const RowTable table = results.snapshot();
    ASSERT_EQ(results.count(), texts.size());
    ASSERT_EQ(table.rowCount(), texts.size());
    for (int r = 0; r < texts.size(); ++r) {
        EXPECT_EQ(results.text(r + 1), texts[r]);
        EXPECT_EQ(results.subItem(r + 1, 1), counts[r]) << r;
        EXPECT_EQ(results.subItem(r + 1, 2), QString());
        EXPECT_FALSE(results.checked(r + 1));
        EXPECT_EQ(table.cell(r, 0), texts[r]);
        EXPECT_EQ(table.cell(r, 1), counts[r]);
        // The display role passes the first column through pathForDisplay, so the undecodable byte
        // in head shows the way that function shows it.
        EXPECT_EQ(results.data(results.index(r, 0), Qt::DisplayRole).toString(), pathForDisplay(texts[r]));
        EXPECT_EQ(results.data(results.index(r, 1), Qt::DisplayRole).toString(), counts[r]);
    }
    EXPECT_EQ(encodePath(results.text(2)), QByteArray("/d/\xff.txt - the"));

    // Only row 2's count is replaced; row 3 keeps its "0".
    results.setSubItem(2, 1, QStringLiteral("two")); // a text set later replaces the count
    EXPECT_EQ(results.subItem(2, 1), QStringLiteral("two"));
    EXPECT_EQ(results.subItem(3, 1), QStringLiteral("0"));

    // After a clear the same list is stored anew, not looked up where it was.
    results.clear();
    // After clear, numbering restarts at row 1.
    results.addCountRows(QStringLiteral("/f - "), entries, {1, 1, 0}, {3, 4, 5});
    EXPECT_EQ(results.texts(), (QStringList{"/f - the", "/f - caf\u00e9", ""}));
    EXPECT_EQ(results.subItem(3, 1), QStringLiteral("5"));
}

TEST(ListModel, CountRowsRemovedAndReorderedStayWhole)
{
    ListModel results(true);
    results.addColumnHeader(QStringLiteral("Results"));
    results.addColumnHeader(QStringLiteral("Count"));
    results.add(QStringLiteral("typed"));
    std::vector<std::uint64_t> counts;
    QStringList entries;
    for (int j = 0; j < 200; ++j) {
        entries << QStringLiteral("e%1").arg(j);
        counts.push_back(std::uint64_t(j) * 10);
    }
    std::vector<char> withHead(200, 0);
    withHead[1] = 1;
    // Only e1's row carries the head.
    results.addCountRows(QStringLiteral("/f - "), entries, withHead, counts);
    // Row 1 is "typed" and row 2 is e0, so row 3 is e1.
    results.setSubItem(3, 2, QStringLiteral("x")); // e1's row

    // 0-based rows 0 ("typed") and 3 (e2) are not adjacent, so they form two runs.
    results.removeRows({0, 3}); // "typed" and e2, one run each
    EXPECT_EQ(results.text(1), QStringLiteral("e0"));
    EXPECT_EQ(results.text(2), QStringLiteral("/f - e1"));
    EXPECT_EQ(results.subItem(2, 1), QStringLiteral("10"));
    EXPECT_EQ(results.subItem(2, 2), QStringLiteral("x"));
    EXPECT_EQ(results.text(3), QStringLiteral("e3"));
    EXPECT_EQ(results.subItem(3, 2), QString());

    std::vector<int> gone; // many runs: one pass
    // 199 rows are left: e0, "/f - e1", then e3 to e199 at 0-based rows 2 to 198. The odd rows 3
    // to 197 hold e4, e6, ..., e198, which makes 98 removals.
    for (int r = 3; r < results.count(); r += 2)
        gone.push_back(r);
    results.removeRows(gone); // e0, /f - e1, e3, e5, ..., e199
    ASSERT_EQ(results.count(), 101);
    std::vector<int> reversed;
    for (int r = 100; r >= 0; --r)
        reversed.push_back(r);
    // Reversing the 101 rows puts e199 first with count "1990" (199 x 10), and moves "/f - e1" to
    // row 99 with its "10" and its "x".
    results.reorder(reversed);
    EXPECT_EQ(results.texts().mid(0, 2), (QStringList{"e199", "e197"}));
    EXPECT_EQ(results.texts().mid(99), (QStringList{"/f - e1", "e0"}));
    const RowTable table = results.snapshot();
    EXPECT_EQ(table.cell(0, 1), QStringLiteral("1990"));
    EXPECT_EQ(table.cell(99, 1), QStringLiteral("10"));
    EXPECT_EQ(table.cell(99, 2), QStringLiteral("x"));
    EXPECT_EQ(table.cell(98, 2), QString());
}

TEST(ListModel, ASnapshotKeepsTheRowsOfItsMoment)
{
    ListModel results(true);
    results.addColumnHeader(QStringLiteral("Results"));
    results.addColumnHeader(QStringLiteral("Count"));
    results.addCountRows(QStringLiteral("f - "), {"a", "b"}, {1, 1}, {1, 2});
    // Index 1 is "f - b", so before records ticks {0, 1}.
    results.setData(results.index(1, 0), Qt::Checked, Qt::CheckStateRole);
    const RowTable before = results.snapshot();

    results.setSubItem(1, 1, QStringLiteral("changed"));
    results.add(QStringLiteral("later"));
    results.setData(results.index(0, 0), Qt::Checked, Qt::CheckStateRole);
    const RowTable middle = results.snapshot();
    // Old row 2, "later", goes first; middle keeps the order it was taken in.
    results.reorder({2, 0, 1}); // in a new order beside the rows middle holds
    EXPECT_EQ(results.texts(), (QStringList{"later", "f - a", "f - b"}));
    EXPECT_EQ(results.subItem(2, 1), QStringLiteral("changed"));
    EXPECT_EQ(results.subItem(3, 1), QStringLiteral("2"));
    EXPECT_FALSE(results.checked(1)); // ticks go with their rows
    EXPECT_TRUE(results.checked(3));
    results.clear();
    results.addCountRows(QString(), {"x"}, {0}, {9});

    EXPECT_EQ(before.rowCount(), 2);
    EXPECT_EQ(before.ticks, (std::vector<char>{0, 1}));
    EXPECT_EQ(before.cell(0, 0), QStringLiteral("f - a"));
    EXPECT_EQ(before.cell(0, 1), QStringLiteral("1"));
    // Reading past the snapshot's rows gives an empty string instead of failing.
    EXPECT_EQ(before.cell(2, 0), QString()); // past its rows
    EXPECT_EQ(middle.rowCount(), 3);
    EXPECT_EQ(middle.ticks, (std::vector<char>{1, 1, 0}));
    EXPECT_EQ(middle.cell(0, 1), QStringLiteral("changed"));
    EXPECT_EQ(middle.cell(2, 0), QStringLiteral("later"));
    EXPECT_EQ(results.texts(), QStringList{"x"});
    EXPECT_EQ(results.subItem(1, 1), QStringLiteral("9"));
}

// Views are told of rows only in ranges that follow on from what they know, and of every row by
// showPendingRows() or the end of the interval; the list's own operations see every row at once.
TEST(ListModel, ALongListShowsNewRowsToItsViewsTogether)
{
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // Rows held back until the interval ends are shown by the event loop, which processEvents runs
    // below.
    QCoreApplication app(argc, argv);
    ListModel list(false);
    list.addColumnHeader(QStringLiteral("File"));
    int told = 0, notices = 0;
    // Each insertion notice must start at the first row views don't know yet, sent while rowCount
    // still equals that row.
    QObject::connect(&list, &QAbstractItemModel::rowsAboutToBeInserted,
                     [&](const QModelIndex&, int first, int) {
                         EXPECT_EQ(first, told);
                         EXPECT_EQ(list.rowCount(), told);
                     });
    QObject::connect(&list, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int, int last) {
        told = last + 1;
        ++notices;
        EXPECT_EQ(list.rowCount(), told);
    });
    // 60 s would hold rows back, yet the list only grows to kShowAtOnceRows, so both additions are
    // announced at once: two notices.
    list.setShowInterval(60000); // a list this short shows its rows at once all the same
    QStringList batch;
    for (int i = 0; i < ListModel::kShowAtOnceRows - 1; ++i)
        batch << QString::number(i);
    list.addRows(batch);
    list.add(QStringLiteral("last at once"));
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(list.rowCount(), ListModel::kShowAtOnceRows);

    // Past kShowAtOnceRows new rows wait. rowCount, which views see, stays put while count()
    // includes the three waiting rows, and text and setSubItem already work on them.
    list.add(QStringLiteral("waits"));
    list.addRows({QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(list.rowCount(), ListModel::kShowAtOnceRows);
    EXPECT_EQ(list.count(), ListModel::kShowAtOnceRows + 3);
    EXPECT_EQ(list.text(list.count()), QStringLiteral("b"));
    list.setSubItem(list.count(), 1, QStringLiteral("set while waiting"));
    EXPECT_EQ(list.subItem(list.count(), 1), QStringLiteral("set while waiting"));
    // The three waiting rows are announced in one notice.
    list.showPendingRows();
    EXPECT_EQ(notices, 3);
    EXPECT_EQ(list.rowCount(), list.count());

    // The loop runs events for up to 10 s until views know every row. The two additions may come
    // in one notice or two, so the total stays at most 5.
    list.setShowInterval(20); // shown when the interval ends, by the event loop
    list.add(QStringLiteral("soon"));
    list.add(QStringLiteral("soon too"));
    QElapsedTimer waited;
    waited.start();
    while (list.rowCount() < list.count() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(list.rowCount(), list.count());
    EXPECT_LE(notices, 5);

    list.setShowInterval(60000);
    list.add(QStringLiteral("dropped"));
    // rowCount drops to 0 with the waiting row gone. told is reset because views now know no rows,
    // and a single row in a short list is shown at once.
    list.clear(); // rows waiting to be shown go with the rest
    EXPECT_EQ(list.rowCount(), 0);
    told = 0;
    list.add(QStringLiteral("first again"));
    EXPECT_EQ(list.rowCount(), 1);
}
