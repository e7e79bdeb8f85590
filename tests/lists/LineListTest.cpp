// The command line's list rule (grep -f, sort), beside the window's rule in ListFileTest.
#include "lists/LineList.h"

#include "components/FileSystem.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tallyfold;

namespace {

using Entries = std::vector<std::string>;

// One table row holds the raw list bytes and what both modes must make of them, so each row checks
// skipping and keeping empty lines at once.
struct LineCase
{
    const char* name;
    std::string bytes;
    Entries entries; // empty lines skipped
    // This counts the empty lines dropped in skip mode; in keep mode the test expects zero, since
    // those lines become entries.
    std::size_t skipped;
    Entries kept; // with keepEmpty
};

// A lone CR, an LF and a CR LF each end a line, but CR then CR LF, or LF then CR, are two ends
// around an empty line. A last line with no end still counts, and a single line end gives one
// empty entry. The last row is built with explicit lengths so its zero byte survives: 8 bytes in,
// and 7 out once the LF is gone.
const LineCase kLineCases[] = {
    {"lf", "one\ntwo\n", {"one", "two"}, 0, {"one", "two"}},
    {"crlf", "one\r\ntwo\r\n", {"one", "two"}, 0, {"one", "two"}},
    {"lone cr", "one\rtwo\r", {"one", "two"}, 0, {"one", "two"}},
    {"no line end after the last line", "one\ntwo", {"one", "two"}, 0, {"one", "two"}},
    {"mixed line ends", "a\nb\r\nc\rd", {"a", "b", "c", "d"}, 0, {"a", "b", "c", "d"}},
    {"blank line between", "one\n\ntwo\n", {"one", "two"}, 1, {"one", "", "two"}},
    {"blank crlf lines between", "one\r\n\r\n\r\ntwo", {"one", "two"}, 2, {"one", "", "", "two"}},
    {"blank line at the end", "one\n\n", {"one"}, 1, {"one", ""}},
    {"blank line at the start", "\none", {"one"}, 1, {"", "one"}},
    {"cr then crlf is a blank line", "x\r\r\ny", {"x", "y"}, 1, {"x", "", "y"}},
    {"lf then cr is a blank line", "x\n\ry", {"x", "y"}, 1, {"x", "", "y"}},
    {"only a line end", "\n", {}, 1, {""}},
    {"empty", "", {}, 0, {}},
    {"spaces, tabs and bytes kept",
     std::string(" a\t\xe9\x00z \n", 8),
     {std::string(" a\t\xe9\x00z ", 7)},
     0,
     {std::string(" a\t\xe9\x00z ", 7)}},
};

class LineListCases : public ::testing::TestWithParam<LineCase>
{
};

} // namespace

TEST_P(LineListCases, WholeAndByteByByteGiveTheSameEntries)
{
    const LineCase& c = GetParam();
    for (const bool keepEmpty : {false, true}) {
        SCOPED_TRACE(keepEmpty ? "keep empty" : "skip empty");
        const LineList whole = splitLineList(c.bytes, keepEmpty);
        EXPECT_EQ(whole.entries, keepEmpty ? c.kept : c.entries);
        EXPECT_EQ(whole.skippedEmpty, keepEmpty ? 0 : c.skipped);
        // A CR LF split between two blocks is still one line end.
        LineListSplitter splitter(keepEmpty);
        Entries entries;
        // One byte per feed puts every line end, and both halves of each CR LF, on a block border;
        // the result must still equal the whole-buffer split.
        for (const char byte : c.bytes)
            splitter.feed(std::string_view(&byte, 1), entries);
        // finish hands on a last line that has no line end, as in "one\ntwo".
        splitter.finish(entries);
        EXPECT_EQ(entries, whole.entries);
        EXPECT_EQ(splitter.skippedEmpty(), whole.skippedEmpty);
    }
}

// Test names allow only letters, digits and underscores, so "lone cr" becomes "lone_cr".
INSTANTIATE_TEST_SUITE_P(Lines, LineListCases, ::testing::ValuesIn(kLineCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// The window's limits, in the window's words; a skipped empty line is no entry.
TEST(LineListLimits, EachLimitHoldsToItsLastByteAndStopsAfterIt)
{
    // Going by the refusal texts, a list may hold 3 entries of up to 3 bytes each in at most 12
    // bytes, which is small enough to meet each limit exactly and then pass it.
    const ListFileLimits limits{3, 12, 3};
    struct Case
    {
        const char* name;
        std::string bytes;
        Entries entries; // before the refusal
        // This is the expected description of the ListFileTooLarge thrown, or nullptr when the
        // input stays within the limits.
        const char* refusal;
    };
    // Line-end bytes count toward the size: "abc\r\nab\r\nabc" is 3+2+2+2+3 = 12 bytes and passes,
    // and one more byte makes 13. The empty lines in "as many entries as allowed" are skipped, so
    // only a, b and c count toward the 3.
    const std::vector<Case> cases = {
        {"entries of the longest length", "abc\nabc\n", {"abc", "abc"}, nullptr},
        {"an entry one byte too long",
         "ab\nabcd\n",
         {"ab"},
         "an entry is longer than 3 bytes, the limit for one entry"},
        {"as many entries as allowed, empty lines besides", "a\n\n\nb\n\nc\n", {"a", "b", "c"}, nullptr},
        {"one entry too many",
         "a\nb\nc\nd",
         {"a", "b", "c"},
         "the list has more than 3 entries, the limit for one list file"},
        {"a list of the largest size", "abc\r\nab\r\nabc", {"abc", "ab", "abc"}, nullptr},
        // The line cut by the limit is not whole: it is left out.
        {"a list one byte too large",
         "abc\r\nab\r\nabcd",
         {"abc", "ab"},
         "the list is larger than 12 bytes, the limit for one list file"},
        {"an endless line",
         std::string(100, 'x'),
         {},
         "an entry is longer than 3 bytes, the limit for one entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t block : {c.bytes.size(), std::size_t(1)}) {
            LineListSplitter splitter(false, limits);
            Entries entries;
            try {
                for (std::size_t at = 0; at < c.bytes.size(); at += block)
                    splitter.feed(std::string_view(c.bytes).substr(at, block), entries);
                splitter.finish(entries);
                EXPECT_EQ(c.refusal, nullptr) << "not refused";
            } catch (const ListFileTooLarge& e) {
                ASSERT_NE(c.refusal, nullptr) << e.what();
                EXPECT_EQ(e.description(), QString::fromLatin1(c.refusal));
            }
            EXPECT_EQ(entries, c.entries);
        }
    }
}

// A file read in blocks: a CR LF across the blocks' border stays one line end.
TEST(LineListRead, AFileReadInBlocksKeepsItsLines)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.filePath("list").toStdString();
    const std::string first((1 << 16) - 1, 'a'); // its CR ends the first block
    // The 65535 'a's put the CR at byte 65536, so its LF opens the next read; the empty line
    // before "c" is skipped and counted.
    writeTestFile(path, first + "\r\nb\n\nc");
    InputFile file(path);
    const LineList list = readLineList(file, false);
    EXPECT_EQ(list.entries, Entries({first, "b", "c"}));
    EXPECT_EQ(list.skippedEmpty, 1u);
}
