#include "lists/ListFile.h"
#include "common/AppTitle.h"
#include "components/FileSystem.h"
#include "components/ListModel.h"
#include "support/FakePlatform.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using namespace tallyfold;

namespace {

struct ListCase
{
    const char* name;
    std::string bytes;
    QStringList entries;
};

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
};

class ListsFileCases : public ::testing::TestWithParam<ListCase>
{
};

} // namespace

TEST_P(ListsFileCases, WholeAndByteByByteGiveTheSameEntries)
{
    const ListCase& c = GetParam();
    EXPECT_EQ(SplitListFile(c.bytes), c.entries);
    // Bytes arriving in blocks of any size, a CR LF split between two of them included.
    ListFileSplitter splitter;
    QStringList entries;
    for (char byte : c.bytes)
        splitter.feed(std::string_view(&byte, 1), entries);
    splitter.finish(entries);
    EXPECT_EQ(entries, c.entries);
}

INSTANTIATE_TEST_SUITE_P(Lines, ListsFileCases, ::testing::ValuesIn(kListCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

class ListsLoadListFile : public ::testing::Test
{
protected:
    QString write(const QString& name, const std::string& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes.data(), qint64(bytes.size()));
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
    SetApplicationTitle();
    m_list.add(QStringLiteral("kept"));
    LoadListFile(m_list, m_dir.filePath(QStringLiteral("gone.txt")), m_platform);
    EXPECT_EQ(m_list.texts(), QStringList{QStringLiteral("kept")});
    ASSERT_EQ(m_platform.calls.size(), 1u);
    EXPECT_EQ(m_platform.calls[0].kind, QStringLiteral("message"));
    EXPECT_EQ(m_platform.calls[0].text, QStringLiteral("File not found"));
    EXPECT_EQ(m_platform.calls[0].title, ApplicationTitle());
}

TEST_F(ListsLoadListFile, FolderFailsWithTheSystemsWordsAndAddsNothing)
{
    try {
        LoadListFile(m_list, m_dir.path(), m_platform);
        FAIL() << "a folder is not a list file";
    } catch (const FsError& e) {
        EXPECT_STREQ(e.what(), "Is a directory");
    }
    EXPECT_EQ(m_list.count(), 0);
    EXPECT_TRUE(m_platform.calls.empty());
}
