/*
 * Checks the cell-level rules that the results exports share: which texts countValue accepts as a
 * count, and how one cell is written in a CSV record and in a tab-separated clipboard record. Each
 * case is run through both appendCsvRecord and appendTabRecord, and each record they add ends in
 * CR LF. The last test hands a RowTable built by the shared fixture to resultsCsv, which writes
 * the header record and then the ticked rows only.
 */
#include "output/GridCells.h"
#include "output/OutputFixtures.h"
#include "output/ResultsFile.h"

#include <gtest/gtest.h>

using namespace tallyfold;
using namespace tallyfold::test;

TEST(OutputCountValue, OnlyTheFormACountTakesIsANumber)
{
    // Each case pairs a text with the count it must give, or nullopt where countValue must refuse
    // it.
    struct Case
    {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // Only plain ASCII digits within 64 bits are counts, with no leading zero except the lone 0;
    // signs, spaces, group separators, fractions and exponents all make the text something else.
    const Case cases[] = {
        {"0", 0},
        {"7", 7},
        {"1234567890", 1234567890},
        {"18446744073709551615", 18446744073709551615u}, // the largest count
        {"18446744073709551616", std::nullopt},          // past 64 bits
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"007", std::nullopt}, // leading zeros: an identifier, not a count
        {"00", std::nullopt},
        {"+3", std::nullopt},
        {"-3", std::nullopt},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"1 000", std::nullopt},
        {"1,000", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"1/2", std::nullopt},
        {"\xd9\xa3", std::nullopt}, // ARABIC-INDIC DIGIT THREE: a digit, not an ASCII one
    };
    // The text is streamed into the failure message so a broken case names itself.
    for (const Case& c : cases)
        EXPECT_EQ(countValue(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(OutputCsv, FieldsAreQuotedOnlyWhenTheyMustBeAndFormulasAreDisarmed)
{
    struct Case
    {
        GridCell cell;
        const char* csv;
        const char* tab; // the clipboard grid
    };
    // The two formats differ in what forces quotes: a comma does in CSV but not in the tab form, a
    // tab does in the tab form but not in CSV; a quote or a line break forces them in both, and
    // quotes inside are doubled.
    const Case cases[] = {
        {GridCell::ofText("plain"), "plain", "plain"},
        {GridCell::ofText(""), "", ""},
        {GridCell::ofText("a,b"), "\"a,b\"", "a,b"},
        {GridCell::ofText("say \"hi\""), "\"say \"\"hi\"\"\"", "\"say \"\"hi\"\"\""},
        {GridCell::ofText("two\r\nlines"), "\"two\r\nlines\"", "\"two\r\nlines\""},
        {GridCell::ofText("lf\nonly"), "\"lf\nonly\"", "\"lf\nonly\""},
        {GridCell::ofText("cr\ronly"), "\"cr\ronly\"", "\"cr\ronly\""},
        {GridCell::ofText("tab\there"), "tab\there", "\"tab\there\""},
        // A text that a spreadsheet would run as a formula gets an apostrophe and quotes.
        {GridCell::ofText("=SUM(A1:A9)"), "\"'=SUM(A1:A9)\"", "\"'=SUM(A1:A9)\""},
        {GridCell::ofText("+1"), "\"'+1\"", "\"'+1\""},
        {GridCell::ofText("-5"), "\"'-5\"", "\"'-5\""},
        {GridCell::ofText("@cmd"), "\"'@cmd\"", "\"'@cmd\""},
        {GridCell::ofText("\t=1"), "\"'\t=1\"", "\"'\t=1\""},
        {GridCell::ofText("\r=1"), "\"'\r=1\"", "\"'\r=1\""},
        {GridCell::ofText("=\"a\",b"), "\"'=\"\"a\"\",b\"", "\"'=\"\"a\"\",b\""},
        {GridCell::ofText("a=b-c"), "a=b-c", "a=b-c"}, // only the first character counts
        {GridCell::ofText("'quoted"), "'quoted", "'quoted"},
        // Numbers are written bare: a count is not a formula.
        {GridCell::ofNumber(0), "0", "0"},
        {GridCell::ofNumber(18446744073709551615u), "18446744073709551615", "18446744073709551615"},
        {GridCell::ofText("h\xc3\xa9 \xe2\x82\xac"), "h\xc3\xa9 \xe2\x82\xac", "h\xc3\xa9 \xe2\x82\xac"},
    };
    for (const Case& c : cases) {
        std::string csv;
        appendCsvRecord(csv, {c.cell});
        EXPECT_EQ(csv, std::string(c.csv) + "\r\n") << c.cell.text.toStdString();
        QString tab;
        appendTabRecord(tab, {c.cell});
        EXPECT_EQ(tab, QString::fromUtf8(c.tab) + "\r\n") << c.cell.text.toStdString();
    }

    // Cells are joined by commas, an empty cell gives nothing between two of them, and only the
    // field that needs quotes gets them.
    std::string csv;
    appendCsvRecord(
        csv, {GridCell::ofText("a"), GridCell::empty(), GridCell::ofNumber(3), GridCell::ofText("x,y")});
    EXPECT_EQ(csv, "a,,3,\"x,y\"\r\n");
    QString tab;
    appendTabRecord(tab, {GridCell::ofText("a"), GridCell::empty(), GridCell::ofNumber(3)});
    EXPECT_EQ(tab, "a\t\t3\r\n");
}

TEST(OutputCsv, TheResultsListTakesItsTickedRowsWithCountsAsNumbers)
{
    RowTable rows = table({{{"apple", "3"}, true},
                           {{"banana split", "12"}, false},
                           {{"C:\\x.txt - a,b", "007"}, true},
                           {{"-x", "=5"}, true},
                           {{"", ""}, true}});
    // The header record comes first; the unticked banana row is left out, and 007 and =5 are
    // handled as any other text, bare unless their first character starts a formula.
    EXPECT_EQ(resultsCsv(rows), "Results,Count\r\n"
                                "apple,3\r\n"
                                "\"C:\\x.txt - a,b\",007\r\n"
                                "\"'-x\",\"'=5\"\r\n"
                                ",\r\n");
    // With no ticked row the header record is still written.
    EXPECT_EQ(resultsCsv(table({{{"apple", "3"}, false}})), "Results,Count\r\n");
}
