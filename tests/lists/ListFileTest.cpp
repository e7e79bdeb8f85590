/*
 * Checks the window's list-file rule. ListFileSplitter and splitListFile cut bytes into entries at
 * line ends and decode them as Windows-1252, UTF-8 or an automatic choice; splitListText cuts text
 * that is already decoded; LoadListFile adds a file's entries to a ListModel and reports through a
 * FakePlatform. Each table case is split whole and then byte by byte, and both must agree. Unlike
 * the command line's rule, blank lines stay as entries, and a final LF leaves an empty last entry
 * while a final CR LF does not. Limits on entry bytes, file bytes and entry count refuse with
 * ListFileTooLarge after handing on the entries that came before the limit.
 */
#include "lists/ListFile.h"
#include "common/AppTitle.h"
#include "common/Codec1252.h"
#include "components/FileSystem.h"
#include "components/ListModel.h"
#include "support/FakePlatform.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

using namespace tallyfold;

namespace {

struct ListCase
{
    const char* name;
    std::string bytes;
    QStringList entries;
    TextEncoding encoding = TextEncoding::Windows1252;
};

// Makes UTF-16 little-endian bytes behind an FF FE mark, low byte then high for each unit. A
// character outside the basic plane already arrives as two char16_t surrogates, so it becomes four
// bytes.
std::string utf16le(const char16_t* text)
{
    std::string out("\xFF\xFE");
    for (; *text; ++text)
        out += std::string{char(*text & 0xFF), char(*text >> 8)};
    return out;
}

// Windows1252 is the default: each byte is one character, so a UTF-8 mark stays as three
// characters. Utf8 drops the mark and turns a stray byte into U+FFFD. Automatic follows a UTF-8 or
// UTF-16 mark and otherwise picks UTF-8 only when every byte is valid. In the last row, the lone
// surrogate unit and the odd final byte each become U+FFFD.
const ListCase kListCases[] = {
    {"crlf", "one\r\ntwo\r\nthree\r\n", {"one", "two", "three"}},
    {"cr only", "one\rtwo\rthree", {"one", "two", "three"}},
    {"lf only ending in lf", "one\ntwo\nthree\n", {"one", "two", "three", ""}},
    {"blank line between", "one\r\n\r\ntwo\r\n", {"one", "", "two"}},
    {"last line without line end", "one\r\ntwo", {"one", "two"}},
    {"empty file", "", {}},
    {"only a line end", "\r\n", {""}},
    {"cr then crlf", "x\r\r\ny", {"x", "", "y"}},
    {"lf inside a crlf line", "a\nb\r\nc", {"a", "b", "c"}},
    {"spaces and tabs kept", "  two spaces\t\r\n", {"  two spaces\t"}},
    {"1252 high bytes", "caf\xe9\r\n\x80 5\r\n\x93quoted\x94", {"café", "€ 5", "“quoted”"}},
    {"byte order mark is text", "\xef\xbb\xbfhead\r\n", {"ï»¿head"}},
    {"utf-8", "caf\xc3\xa9\r\n\xe6\x97\xa5\xe6\x9c\xac", {"café", "日本"}, TextEncoding::Utf8},
    {"utf-8 without its mark", "\xef\xbb\xbfhead\n", {"head", ""}, TextEncoding::Utf8},
    {"utf-8 with a stray byte",
     "a\xe9"
     "b",
     {"a\uFFFDb"},
     TextEncoding::Utf8},
    {"automatic: valid utf-8",
     "one\r\ncaf\xc3\xa9\r\nthree",
     {"one", "café", "three"},
     TextEncoding::Automatic},
    // One byte that is not UTF-8 makes the whole file 1252, the entries before it included.
    {"automatic: 1252", "one\r\n\xc3\xa9\r\ncaf\xe9", {"one", "Ã©", "café"}, TextEncoding::Automatic},
    {"automatic: utf-8 mark", "\xef\xbb\xbf\xc3\xa9", {"é"}, TextEncoding::Automatic},
    {"automatic: utf-16 le",
     utf16le(u"caf\u00e9\r\n\U0001D400x\ny"),
     {"café", "\U0001D400x", "y"},
     TextEncoding::Automatic},
    {"automatic: utf-16 be",
     std::string("\xfe\xff\x00\x61\x00\x0d\x00\x0a\x65\xe5", 10),
     {"a", "日"},
     TextEncoding::Automatic},
    {"automatic: utf-16 lone surrogate and odd byte",
     utf16le(u"a") + std::string("\x00\xd8", 2) + "b",
     {"a\uFFFD\uFFFD"},
     TextEncoding::Automatic},
};

class ListsFileCases : public ::testing::TestWithParam<ListCase>
{
};

} // namespace

TEST_P(ListsFileCases, WholeAndByteByByteGiveTheSameEntries)
{
    const ListCase& c = GetParam();
    EXPECT_EQ(splitListFile(c.bytes, c.encoding), c.entries);
    // Bytes arriving in blocks of any size, a CR LF split between two of them included.
    ListFileSplitter splitter({}, c.encoding);
    QStringList entries;
    for (char byte : c.bytes)
        splitter.feed(std::string_view(&byte, 1), entries);
    splitter.finish(entries);
    EXPECT_EQ(entries, c.entries);
    // Dropped text is cut by the same rule.
    if (c.encoding == TextEncoding::Windows1252) {
        // decode1252 turns each byte into one character, so splitListText on that text must cut
        // where the byte splitter did; only the 1252 cases are checked this way.
        EXPECT_EQ(splitListText(decode1252(c.bytes)), c.entries);
    }
}

TEST(ListsFileText, DroppedTextKeepsEveryCharacterAndHasNoLimits)
{
    // Two million characters, far past the 1 MiB an entry may have in a file, come back whole. The
    // lone CR ends "end", and the emoji's surrogate pair stays inside its entry.
    const QString wide = QString(2'000'000, QLatin1Char('x'));
    EXPECT_EQ(
        splitListText(QStringLiteral("日本\r\n語 \U0001F600\nend") + QStringLiteral("\r") + wide),
        (QStringList{QStringLiteral("日本"), QStringLiteral("語 \U0001F600"), QStringLiteral("end"), wide}));
}

INSTANTIATE_TEST_SUITE_P(Lines, ListsFileCases, ::testing::ValuesIn(kListCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// Writes list files into a temporary folder and loads them into m_list, while m_platform records
// any message LoadListFile shows.
class ListsLoadListFile : public ::testing::Test
{
protected:
    QString write(const QString& name, const std::string& bytes)
    {
        const QString path = m_dir.filePath(name);
        // writeTestFile gets the path through encodePath, while the tests pass the plain path to
        // LoadListFile.
        writeTestFile(encodePath(path).toStdString(), bytes);
        return path;
    }

    QTemporaryDir m_dir;
    FakePlatform m_platform;
    ListModel m_list{false};
};

TEST_F(ListsLoadListFile, LargeFileKeepsLinesAcrossReadBlocks)
{
    // Lines of varying length, so line ends fall on and around the 64 KiB block edges.
    std::string bytes;
    QStringList expected;
    // Each line is "entry N" plus N % 37 'x's, so line lengths keep shifting against the block
    // edges; the loop ends past 200000 bytes, a little over three 64 KiB blocks.
    for (int i = 0; bytes.size() < 200000; ++i) {
        const std::string line = "entry " + std::to_string(i) + std::string(std::size_t(i % 37), 'x');
        bytes += line + "\r\n";
        expected.append(QString::fromStdString(line));
    }
    LoadListFile(m_list, write(QStringLiteral("big.txt"), bytes), m_platform);
    EXPECT_EQ(m_list.texts(), expected);
    EXPECT_TRUE(m_platform.calls.empty());
}

TEST_F(ListsLoadListFile, MissingFileSaysFileNotFoundAndAddsNothing)
{
    // Sets the title that the message checked below must carry.
    SetApplicationTitle();
    m_list.add(QStringLiteral("kept"));
    LoadListFile(m_list, m_dir.filePath(QStringLiteral("gone.txt")), m_platform);
    // The entry added before the failed load is still there.
    EXPECT_EQ(m_list.texts(), QStringList{QStringLiteral("kept")});
    ASSERT_EQ(m_platform.calls.size(), 1u);
    EXPECT_EQ(m_platform.calls[0].kind, QStringLiteral("message"));
    EXPECT_EQ(m_platform.calls[0].text, QStringLiteral("File not found"));
    EXPECT_EQ(m_platform.calls[0].title, applicationTitle());
}

// Past a limit the failure names the file; the entries before it stay, as on any failure part-way.
TEST_F(ListsLoadListFile, ALimitPassedNamesTheFileAndKeepsWhatCameBefore)
{
    const QString path = write(QStringLiteral("long.txt"), "before\r\n" + std::string((1 << 20) + 1, 'x'));
    try {
        LoadListFile(m_list, path, m_platform);
        FAIL() << "an entry above 1 MiB is refused";
    } catch (const Failure& e) {
        // The file's path and ": " go before the refusal text, with the limit given as 1 MiB;
        // "before" was already added when the long entry passed the limit.
        EXPECT_EQ(e.description(),
                  path + QStringLiteral(": an entry is longer than 1 MiB, the limit for one entry"));
    }
    EXPECT_EQ(m_list.texts(), QStringList{QStringLiteral("before")});
    // The failure reaches the caller, and no message is shown.
    EXPECT_TRUE(m_platform.calls.empty());
}

TEST_F(ListsLoadListFile, FolderFailsWithTheSystemsWordsAndAddsNothing)
{
    try {
        LoadListFile(m_list, m_dir.path(), m_platform);
        FAIL() << "a folder is not a list file";
    } catch (const FsError& e) {
        // The error carries the system's own text for opening a folder.
        EXPECT_STREQ(e.what(), "Is a directory");
    }
    EXPECT_EQ(m_list.count(), 0);
    EXPECT_TRUE(m_platform.calls.empty());
}

struct LimitCase
{
    const char* name;
    std::string bytes;
    QStringList entries; // handed on, those before a limit included
    const char* refusal; // nullptr: within the limits
};

// Limits of 3 bytes per entry, 12 bytes per file and 4 entries: each is reached exactly and then
// passed by one.
TEST(ListsFileLimits, EachLimitHoldsToItsLastByteAndStopsAfterIt)
{
    const ListFileLimits limits{3, 12, 4};
    // With 4 entries allowed, "a\nb\nc\n" gives a, b, c and an empty fourth entry, and it passes.
    // "a\nb\nc\nd\n" hands on a to d and is refused at the empty fifth entry. The 100 zero bytes
    // show that a zero byte counts as entry text.
    const std::vector<LimitCase> cases = {
        {"entries of the longest length", "abc\r\nabc", {"abc", "abc"}, nullptr},
        {"an entry one byte too long",
         "ab\r\nabcd\r\nab",
         {"ab"},
         "an entry is longer than 3 bytes, the limit for one entry"},
        // A line cut at LF is held one entry at a time, not as a whole line.
        {"an LF-only line longer than an entry", "ab\nab\nab", {"ab", "ab", "ab"}, nullptr},
        {"as many entries as allowed", "a\nb\nc\n", {"a", "b", "c", ""}, nullptr},
        {"one entry too many",
         "a\nb\nc\nd\n",
         {"a", "b", "c", "d"},
         "the list has more than 4 entries, the limit for one list file"},
        {"a file of the largest size", "abc\r\nab\r\nabc", {"abc", "ab", "abc"}, nullptr},
        // The entry cut by the limit is not whole: it is left out.
        {"a file one byte too large",
         "abc\r\nab\r\nabcd",
         {"abc", "ab"},
         "the list is larger than 12 bytes, the limit for one list file"},
        {"an endless entry",
         std::string(100, '\0'),
         {},
         "an entry is longer than 3 bytes, the limit for one entry"},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs with all bytes in one feed and then with one byte per feed; the entries
        // handed on and the refusal must be the same both ways.
        for (const std::size_t block : {c.bytes.size(), std::size_t(1)}) {
            ListFileSplitter splitter(limits);
            QStringList entries;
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

// Entries held back for the decision are not lost when the file turns out too large.
TEST(ListsFileLimits, HeldEntriesAreKeptWhenALimitIsPassed)
{
    ListFileSplitter splitter(ListFileLimits{3, 100, 100}, TextEncoding::Automatic);
    QStringList entries;
    // "abcd" passes the 3-byte entry limit inside feed, while "a" and the entry after it are still
    // held because the encoding is not yet settled.
    EXPECT_THROW(splitter.feed("a\r\n\xc3\xa9\r\nabcd", entries), ListFileTooLarge);
    // settle hands on the held entries, decided on the bytes seen so far: "\xc3\xa9" is valid
    // UTF-8 and comes out as "é".
    splitter.settle(entries);
    EXPECT_EQ(entries, (QStringList{"a", "é"}));
}

// The limits are generous: a million ordinary entries and an entry of exactly 1 MiB load.
TEST(ListsFileLimits, AMillionEntriesAndAOneMebibyteEntryLoad)
{
    std::string bytes;
    for (int i = 0; i < 1000000; ++i)
        bytes += "entry " + std::to_string(i) + "\r\n";
    // After the last CR LF comes an entry of exactly 1 << 20 bytes, which is at the entry limit
    // but not over it.
    bytes += std::string(std::size_t(1) << 20, 'x');
    const QStringList entries = splitListFile(bytes);
    // A million numbered entries plus the long one; the final CR LF leaves no empty entry.
    ASSERT_EQ(entries.size(), 1000001);
    EXPECT_EQ(entries[999999], QStringLiteral("entry 999999"));
    EXPECT_EQ(entries.last().size(), 1 << 20);
}
