/*
 * Checks alignedText: each ticked row becomes one line whose cells are padded with spaces to their
 * column's width, each followed by a tab, and the line ends with CR LF. Widths are taken from all
 * rows, ticked or not, and count UTF-16 code units. The file form adds the header line and counts
 * the headers in the widths, while the clipboard form does neither. CopyListviewToClipboard puts
 * the clipboard form on the platform's clipboard, leaves the clipboard as it was when no row is
 * ticked, and throws Failure when the text would be too large.
 */
#include "output/ColumnText.h"

#include "common/Failure.h"

#include "output/OutputFixtures.h"
#include "support/FakePlatform.h"

#include <gtest/gtest.h>

using namespace tallyfold;
using namespace tallyfold::test;

namespace {

struct AlignedCase
{
    const char* name;
    RowTable rows;
    QString clipboard; // no header line, headers not counted
    QString file;      // header line, headers counted
};

std::vector<AlignedCase> alignedCases()
{
    // In "cell exactly as wide", the clipboard widths are 3 and 2, so "abc" gets only its tab. In
    // the file, "Results" makes the first column 7 wide and "Count" makes the second 5. A header
    // column past a row's cells, as C for "y", reads as empty and is padded.
    return {
        {"apple ticked, longer banana unticked", appleAndBanana(),
         "apple       \t3 \t\r\n", //
         "Results     \tCount\t\r\n"
         "apple       \t3    \t\r\n"},
        {"cell exactly as wide as its column gets only the tab",
         table({{{"abc", "12"}, true}, {{"xy", "7"}, true}}),
         "abc\t12\t\r\n"
         "xy \t7 \t\r\n",
         "Results\tCount\t\r\n"
         "abc    \t12   \t\r\n"
         "xy     \t7    \t\r\n"},
        {"all-empty column has width 0 without its header", table({{{"a"}, true}, {{"b"}, true}}),
         "a\t\t\r\n"
         "b\t\t\r\n",
         "Results\tCount\t\r\n"
         "a      \t     \t\r\n"
         "b      \t     \t\r\n"},
        {"empty list", table({}), "", "Results\tCount\t\r\n"},
        {"no row ticked: header only, widths from all rows", table({{{"banana split", "12"}, false}}), "",
         "Results     \tCount\t\r\n"},
        {"every column of the header count, a short row reads empty",
         table({{{"x", "1", "long cell"}, true}, {{"y"}, true}}, {"A", "B", "C"}),
         "x\t1\tlong cell\t\r\n"
         "y\t \t         \t\r\n",
         "A\tB\tC        \t\r\n"
         "x\t1\tlong cell\t\r\n"
         "y\t \t         \t\r\n"},
        {"lengths count UTF-16 code units",
         table({{{QString::fromUtf8("\xF0\x9F\x98\x80"), "1"}, true}, {{"abc", "2"}, false}}),
         QString::fromUtf8("\xF0\x9F\x98\x80") + " \t1\t\r\n",
         "Results\tCount\t\r\n" + QString::fromUtf8("\xF0\x9F\x98\x80") + "     \t1    \t\r\n"},
    };
}

} // namespace

TEST(OutputAlignedText, BuildsClipboardAndFileTextOfTheTickedRows)
{
    for (const AlignedCase& c : alignedCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(alignedText(c.rows, false), c.clipboard);
        EXPECT_EQ(alignedText(c.rows, true), c.file);
    }
}

TEST(OutputAlignedText, YieldsDuringLongLists)
{
    std::vector<Row> rows(10000, Row{{"r", "1"}, false});
    int yields = 0;
    alignedText(table(rows), false, [&] { ++yields; });
    EXPECT_GE(yields, 2);
    EXPECT_LE(yields, 100); // not once per row or cell
}

TEST(OutputClipboard, PutsTheTextOnTheClipboardOrLeavesItAlone)
{
    FakePlatform platform;
    platform.clipboard = "before";
    // An empty list and a list with no ticked row give empty text, and the clipboard is not
    // touched.
    CopyListviewToClipboard(table({}), platform);
    CopyListviewToClipboard(table({{{"banana split", "12"}, false}}), platform);
    EXPECT_TRUE(platform.callsOf("clipboard").empty());
    EXPECT_EQ(platform.clipboard, "before");

    CopyListviewToClipboard(appleAndBanana(), platform);
    EXPECT_EQ(platform.clipboard, "apple       \t3 \t\r\n");
}

TEST(OutputClipboard, RefusesAlignedTextTooLargeToHold)
{
    // One long name pads every ticked row to its width: 300 rows of a million characters each
    // would be 600 MB, and millions of rows many gigabytes. Refused before any of it is built.
    std::vector<Row> rows(300, Row{{"short", "1"}, true});
    rows[0].cells[0] = QString(1'000'000, QLatin1Char('x'));
    FakePlatform platform;
    platform.clipboard = "before";

    // The copy is refused with Failure, and the clipboard keeps its old text.
    EXPECT_THROW(CopyListviewToClipboard(table(rows), platform), Failure);
    EXPECT_EQ(platform.clipboard, "before");

    // Unticked rows take no room: the same list with a few rows ticked is copied.
    for (size_t r = 3; r < rows.size(); ++r)
        rows[r].ticked = false;
    CopyListviewToClipboard(table(rows), platform);
    // Each of the three ticked rows holds the million-wide cell, a tab, "1" in a column 1 wide, a
    // tab and CR LF, for 1,000,005 characters.
    EXPECT_EQ(platform.clipboard.size(), 3 * (1'000'000 + 1 + 1 + 1 + 2));
}
