#include "components/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace tallyfold;

namespace {
struct TempDir
{
    std::string path;
    TempDir()
    {
        char name[] = "/tmp/tallyfold-fs-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

void put(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}
} // namespace

TEST(FileSystem, ReadsBytesAsStored)
{
    TempDir dir;
    const std::string bytes = std::string("a\r\nb\n\0\xE9\x80", 8);
    put(dir.path + "/f", bytes);
    EXPECT_EQ(readWholeFile(dir.path + "/f"), bytes);
    InputFile file(dir.path + "/f");
    EXPECT_EQ(file.size(), 8);
    char tail[16];
    EXPECT_EQ(file.readAt(5, tail, sizeof tail), 3u);
    EXPECT_EQ(std::string(tail, 3), bytes.substr(5));
}

TEST(FileSystem, ErrorsCarryTheSystemsDescription)
{
    TempDir dir;
    const struct
    {
        std::string path;
        int code;
    } cases[] = {{dir.path + "/missing", ENOENT}, {dir.path, EISDIR}};
    for (const auto& c : cases) {
        try {
            InputFile file(c.path);
            ADD_FAILURE() << c.path;
        } catch (const FsError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_STREQ(e.what(), std::strerror(c.code));
        }
    }
    EXPECT_THROW(listFolder(dir.path + "/missing"), FsError);
}

TEST(FileSystem, ListsFoldersAndFilesApart)
{
    TempDir dir;
    ::mkdir((dir.path + "/sub").c_str(), 0755);
    put(dir.path + "/a.txt", "x");
    ::symlink((dir.path + "/sub").c_str(), (dir.path + "/link").c_str());
    FolderContents contents = listFolder(dir.path);
    std::sort(contents.folders.begin(), contents.folders.end());
    EXPECT_EQ(contents.folders, (std::vector<std::string>{"link", "sub"}));
    EXPECT_EQ(contents.files, (std::vector<std::string>{"a.txt"}));
}

TEST(FileSystem, AtomicWriteReplacesWholeOrLeavesTheOldFile)
{
    TempDir dir;
    const std::string target = dir.path + "/out.txt";
    writeFileAtomically(target, "first");
    writeFileAtomically(target, "second");
    EXPECT_EQ(readWholeFile(target), "second");

    ::chmod(target.c_str(), 0444); // read-only, for root as well
    EXPECT_THROW(writeFileAtomically(target, "third"), FsError);
    EXPECT_EQ(readWholeFile(target), "second");
    EXPECT_THROW(writeFileAtomically(dir.path + "/no/such/folder.txt", "x"), FsError);
}

TEST(FileSystem, AtomicWriteGivesANewFileTheUmasksModeAndAReplacedOneItsOwn)
{
    TempDir dir;
    const std::string fresh = dir.path + "/new.txt";
    const std::string kept = dir.path + "/kept.txt";
    put(kept, "old");
    ::chmod(kept.c_str(), 0604);

    const mode_t before = ::umask(027);
    writeFileAtomically(fresh, "x");
    writeFileAtomically(kept, "new");
    ::umask(before);

    struct stat st = {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(readWholeFile(kept), "new");

    // No temporary file is left beside the targets.
    FolderContents contents = listFolder(dir.path);
    std::sort(contents.files.begin(), contents.files.end());
    EXPECT_EQ(contents.files, (std::vector<std::string>{"kept.txt", "new.txt"}));
}
