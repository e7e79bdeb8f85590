#include "components/ListModel.h"
#include "common/Failure.h"
#include "common/Paths.h"

#include <gtest/gtest.h>

using namespace tallyfold;

TEST(ListModel, RowsComeBackInTheOrderAddedWithSubItemsAndClearTicks)
{
    ListModel list(true);
    list.addColumnHeader(QStringLiteral("Results"));
    list.addColumnHeader(QStringLiteral("Count"));
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.add(QStringLiteral("b")), 1);
    EXPECT_EQ(list.add(QStringLiteral("a")), 2);
    list.setSubItem(2, 1, QStringLiteral("7"));
    list.addRows({QStringLiteral("c"), QStringLiteral("d")}, {QStringLiteral("1"), QStringLiteral("0")});

    EXPECT_EQ(list.texts(), (QStringList{"b", "a", "c", "d"}));
    EXPECT_EQ(list.subItem(1, 1), QString()); // never set reads empty
    EXPECT_EQ(list.subItem(2, 1), QStringLiteral("7"));
    EXPECT_EQ(list.subItem(4, 1), QStringLiteral("0"));
    EXPECT_EQ(list.subItem(4, 5), QString());
    for (int i = 1; i <= list.count(); ++i)
        EXPECT_FALSE(list.checked(i));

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
    EXPECT_TRUE(results.flags(results.index(0, 0)).testFlag(Qt::ItemIsUserCheckable));
    EXPECT_FALSE(files.flags(files.index(0, 0)).testFlag(Qt::ItemIsUserCheckable));
    EXPECT_FALSE(files.data(files.index(0, 0), Qt::CheckStateRole).isValid());

    EXPECT_TRUE(results.setData(results.index(1, 0), Qt::Checked, Qt::CheckStateRole));
    EXPECT_FALSE(results.checked(1));
    EXPECT_TRUE(results.checked(2));
    EXPECT_FALSE(files.setData(files.index(1, 0), Qt::Checked, Qt::CheckStateRole));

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
    list.addColumnHeader(QStringLiteral("Results"));
    list.addColumnHeader(QStringLiteral("Count"));
    QStringList texts, counts;
    for (int r = 0; r < n; ++r) {
        texts << QStringLiteral("r%1").arg(r);
        counts << QString::number(r);
    }
    list.addRows(texts, counts);
    for (int r : ticked)
        list.setData(list.index(r, 0), Qt::Checked, Qt::CheckStateRole);
}

} // namespace

TEST(ListModel, RemovedRowsTakeTheirSubItemsAndTicksWithThem)
{
    // Few runs are removed one by one, many in one pass: both must leave the same rows.
    for (const int step : {7, 2}) {
        ListModel list(true);
        fillResults(list, 400, {0, 2, 3, 399});
        std::vector<int> gone{399, 3, 3, 1, -1, 400}; // any order, duplicates, out of range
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
    list.reorder({3, 1, 0, 2});
    EXPECT_EQ(list.texts(), (QStringList{"r3", "r1", "r0", "r2"}));
    EXPECT_EQ(list.subItem(1, 1), QStringLiteral("3"));
    EXPECT_EQ(list.subItem(1, 2), QStringLiteral("x"));
    EXPECT_EQ(list.subItem(2, 2), QString());
    EXPECT_TRUE(list.checked(2));
    EXPECT_EQ(list.tickedCount(), 1);

    list.setTicks({1, 1, 0, 1});
    EXPECT_EQ(list.snapshot().ticks, (std::vector<char>{1, 1, 0, 1}));
    EXPECT_EQ(list.tickedCount(), 3);
    list.setData(list.index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    list.setData(list.index(0, 0), Qt::Unchecked, Qt::CheckStateRole); // twice counts once
    EXPECT_EQ(list.tickedCount(), 2);
    list.clear();
    EXPECT_EQ(list.tickedCount(), 0);

    ListModel files(false); // a list without boxes never holds a tick
    fillResults(files, 2, {});
    files.setTicks({1, 1});
    EXPECT_EQ(files.tickedCount(), 0);
}
