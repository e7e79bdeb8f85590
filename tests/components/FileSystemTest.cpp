/*
 * Tests the file-system layer. InputFile reads and maps files, listFolder splits a folder's
 * entries into folders and files, readAhead and openPath deal with special files and paths longer
 * than PATH_MAX, and OutputFile writes regular files, FIFOs, devices and descriptor paths.
 * OutputFile is used as open, then write, then commit. Cancelling, or dropping it before commit,
 * leaves the target as it was and no extra name in the folder. Failures arrive as FsError,
 * carrying errno and exactly strerror's text. Tests that need root either skip or check less
 * without it.
 */
#include "components/FileSystem.h"
#include "components/SystemMemory.h"
#include "support/FileAccess.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tallyfold;

namespace {
// A fresh folder under /tmp for one test. The destructor removes the whole tree through the shell,
// so nested files and links go with it.
struct TempDir
{
    std::string path;
    TempDir()
    {
        char name[] = "/tmp/tallyfold-fs-XXXXXX";
        // mkdtemp replaces the six X's in the local array and returns it; the string copies the
        // name before the array goes out of scope.
        path = ::mkdtemp(name);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

} // namespace

TEST(FileSystem, ReadsBytesAsStored)
{
    TempDir dir;
    // Eight bytes holding CR LF, a lone LF, a NUL and two high bytes, so any text conversion or
    // line-end handling would change them. The explicit length keeps everything after the NUL.
    const std::string bytes = std::string("a\r\nb\n\0\xE9\x80", 8);
    writeTestFile(dir.path + "/f", bytes);
    EXPECT_EQ(readWholeFile(dir.path + "/f"), bytes);
    InputFile file(dir.path + "/f");
    EXPECT_EQ(file.size(), 8);
    char tail[16];
    // Asking for 16 bytes from offset 5 yields only the 3 that remain, since 8 - 5 = 3.
    EXPECT_EQ(file.readAt(5, tail, sizeof tail), 3u);
    EXPECT_EQ(std::string(tail, 3), bytes.substr(5));
}

// A mapped file that shrinks: its pages past the new end read as zeros, the program goes on and
// the file says it shrank; a file mapped beside it is not disturbed. A SIGBUS from a mapping
// that is not ours still ends the program as it would have.
TEST(FileSystem, AMappedFileThatShrinksReadsZerosAndSaysSo)
{
    TempDir dir;
    const long page = ::sysconf(_SC_PAGESIZE);
    // Three pages of 'x', with one 'y' at page + 5, inside the part that survives the truncation
    // below.
    std::string bytes(std::size_t(page * 3), 'x');
    bytes[std::size_t(page) + 5] = 'y';
    writeTestFile(dir.path + "/f", bytes);
    writeTestFile(dir.path + "/g", bytes);
    InputFile file(dir.path + "/f");
    InputFile other(dir.path + "/g");
    // The mapping starts at file offset 7, so mapped index i is file offset i + 7. After
    // truncating to page + 10, only indices below page + 3 still have file bytes behind them.
    const MappedBytes mapped(file, 7, bytes.size() - 7); // from an offset within a page
    const MappedBytes beside(other, 0, bytes.size());
    EXPECT_EQ(std::string(mapped.data(), 3), "xxx");
    ASSERT_EQ(::truncate((dir.path + "/f").c_str(), page + 10), 0);

    // Copying the whole mapping touches pages past the new end. Those pages must read as zeros
    // instead of the SIGBUS that would otherwise end the program.
    std::string seen(mapped.data(), mapped.size());
    EXPECT_EQ(seen.substr(0, std::size_t(page) + 3), bytes.substr(7, std::size_t(page) + 3));
    EXPECT_EQ(seen.substr(std::size_t(page) + 3), std::string(seen.size() - std::size_t(page) - 3, '\0'));
    // The fault is recorded against this file only; other, whose file did not shrink, reports
    // nothing.
    EXPECT_TRUE(file.shrank());
    EXPECT_EQ(std::string(beside.data(), beside.size()), bytes);
    EXPECT_FALSE(other.shrank());

    // Grown, a mapping still holds the bytes of its own length, and nothing is amiss.
    std::ofstream(dir.path + "/g", std::ios::app) << "more";
    // Appending to g does not change what its mapping shows: still exactly the original bytes,
    // with no shrink reported.
    EXPECT_EQ(std::string(beside.data(), beside.size()), bytes);
    EXPECT_FALSE(other.shrank());

    // Maps g outside any InputFile, truncates it to zero and reads its third page. That SIGBUS
    // belongs to no InputFile mapping, so it must kill the child as the default action would.
    // exit(0) is reached only if no signal came, which fails the death test.
    const auto foreignFault = [&] {
        const int fd = ::open((dir.path + "/g").c_str(), O_RDONLY);
        auto* foreign =
            static_cast<volatile char*>(::mmap(nullptr, bytes.size(), PROT_READ, MAP_PRIVATE, fd, 0));
        if (::ftruncate(::open((dir.path + "/g").c_str(), O_WRONLY), 0) == 0)
            std::printf("%c", foreign[page * 2]);
        std::exit(0);
    };
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_DEATH(foreignFault(), "BUS"); // the sanitizer's own handler was there before
#else
    // Without the sanitizer, the child must die by SIGBUS itself.
    EXPECT_EXIT(foreignFault(), ::testing::KilledBySignal(SIGBUS), "");
#endif
}

TEST(FileSystem, ErrorsCarryTheSystemsDescription)
{
    TempDir dir;
    // A missing path gives ENOENT, and opening the test folder as an input file gives EISDIR.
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
            // what() is exactly strerror of the code, with no text of the program's own.
            EXPECT_STREQ(e.what(), std::strerror(c.code));
        }
    }
    EXPECT_THROW(listFolder(dir.path + "/missing"), FsError);
}

// Reading ahead opens regular files only: not a FIFO (whose open would wait for a writer), nor a
// folder; a missing path is no error.
TEST(FileSystem, ReadingAheadOpensRegularFilesOnly)
{
    TempDir dir;
    const std::string file = dir.path + "/file", fifo = dir.path + "/fifo", folder = dir.path + "/folder";
    writeTestFile(file, "abc");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // A writer, so that a wrong open of the FIFO would not wait; the watches see every open after.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Only the regular file's watch descriptor is kept, because it is the only one expected among
    // the events.
    const int fileWatch = ::inotify_add_watch(watch, file.c_str(), IN_OPEN);
    for (const std::string& path : {fifo, folder})
        ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
    for (const std::string& path : {file, fifo, folder, dir.path + "/missing"})
        readAhead(path, 1 << 20);
    std::vector<int> opened;
    alignas(inotify_event) char events[4096];
    // Drains the non-blocking inotify queue; read returns -1 with EAGAIN once it is empty, which
    // ends the loop. Each event is followed by len bytes of name, so the next event starts
    // sizeof(inotify_event) + len further on.
    for (ssize_t got; (got = ::read(watch, events, sizeof events)) > 0;)
        for (char* at = events; at < events + got;
             at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
            opened.push_back(reinterpret_cast<inotify_event*>(at)->wd);
    // Exactly one IN_OPEN event, from the regular file, means the FIFO and the folder were never
    // opened. readWholeFile runs only after the queue is drained, so its own open is not counted.
    EXPECT_EQ(opened, std::vector<int>{fileWatch});
    ::close(watch);
    ::close(writer);
    EXPECT_EQ(readWholeFile(file), "abc");
}

TEST(FileSystem, ListsFoldersAndFilesApart)
{
    TempDir dir;
    ::mkdir((dir.path + "/sub").c_str(), 0755);
    writeTestFile(dir.path + "/a.txt", "x");
    ::symlink((dir.path + "/sub").c_str(), (dir.path + "/link").c_str());
    // The symlink to sub appears among the folders, not the files, as the expected lists show.
    FolderContents contents = listFolder(dir.path);
    // Sorted because the test does not rely on the order listFolder returns; files has a single
    // entry and needs no sorting.
    std::sort(contents.folders.begin(), contents.folders.end());
    EXPECT_EQ(contents.folders, (std::vector<std::string>{"link", "sub"}));
    EXPECT_EQ(contents.files, (std::vector<std::string>{"a.txt"}));
}

TEST(FileSystem, PathsLongerThanPathMaxOpenInParts)
{
    TempDir dir;
    // The assertion below confirms the resulting path really is longer than PATH_MAX. The reads
    // and the listing can therefore succeed only by opening the path in parts.
    const DeepFolders deep(dir.path, 50, std::string(100, 'd'));
    ASSERT_TRUE(deep.made());
    ASSERT_TRUE(deep.put("bottom.txt", "deep bytes"));
    const std::string bottom = deep.deepest() + "/bottom.txt";
    ASSERT_GT(bottom.size(), size_t(PATH_MAX));
    EXPECT_EQ(readWholeFile(bottom), "deep bytes");
    EXPECT_EQ(InputFile(bottom).size(), 10);
    EXPECT_EQ(listFolder(deep.deepest()).files, (std::vector<std::string>{"bottom.txt"}));

    // Doubled separators, as a joined path may hold, mean the same folders.
    std::string doubled;
    // Every '/' is doubled, the leading one included, so the path starts with "//".
    for (char c : bottom)
        doubled += c == '/' ? std::string("//") : std::string(1, c);
    EXPECT_EQ(readWholeFile(doubled), "deep bytes");

    const struct
    {
        std::string path;
        int code;
    } failures[] = {{deep.deepest() + "/missing", ENOENT},
                    {deep.deepest() + "/" + std::string(NAME_MAX + 1, 'n'), ENAMETOOLONG},
                    {bottom + "/x", ENOTDIR}};
    // A name of NAME_MAX + 1 bytes must give ENAMETOOLONG even though the walk goes one component
    // at a time. A path that continues through the regular file must give ENOTDIR.
    for (const auto& f : failures) {
        // errno is cleared first, so a value left by an earlier call cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(openPath(f.path, O_RDONLY), -1);
        EXPECT_EQ(errno, f.code) << f.code;
    }
}

// A folder whose names may be read but whose entries may not be reached (no search permission)
// is as unreadable as one that may not be read.
TEST(FileSystem, ListingNeedsReadAndSearchPermission)
{
    // The parent is opened to 0755 because mkdtemp makes it 0700, which would stop anyone but the
    // owner from reaching the child folders.
    TempDir dir;
    ::chmod(dir.path.c_str(), 0755);
    // 0000 allows nothing, 0444 allows reading names without search, and 0111 allows search
    // without reading names. Each must give EACCES.
    for (const mode_t mode : {0000, 0444, 0111}) {
        const std::string folder = dir.path + "/mode" + std::to_string(mode);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        writeTestFile(folder + "/a.txt", "x");
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        // Made inside the loop, so it is destroyed at the end of each pass, before the next folder
        // is created.
        const OrdinaryUserFiles asUser;
        try {
            listFolder(folder);
            ADD_FAILURE() << folder;
        } catch (const FsError& e) {
            EXPECT_EQ(e.code(), EACCES) << folder;
        }
    }
}

// ---- OutputFile ----

namespace {

// One whole OutputFile cycle. An exception from open, write or commit propagates to the caller,
// and the destructor then runs on the uncommitted file.
void writeWhole(const std::string& path, std::string_view bytes, OutputFile::Options options = {})
{
    OutputFile file;
    file.open(path, std::move(options));
    file.write(bytes);
    file.commit();
}

// The names in a folder, sorted: shows any temporary file left behind.
std::vector<std::string> namesIn(const std::string& folder)
{
    FolderContents contents = listFolder(folder);
    std::vector<std::string> names = contents.files;
    names.insert(names.end(), contents.folders.begin(), contents.folders.end());
    std::sort(names.begin(), names.end());
    return names;
}

// lstat, not stat, so the checks see a link's own type rather than its target's. A failed call
// records a test failure and returns a zeroed stat.
struct stat lstatOf(const std::string& path)
{
    struct stat st = {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The reading end of a FIFO, opened before the writer so that neither waits; read() gathers
// everything on a thread until the writer closes.
class FifoReader
{
public:
    // O_NONBLOCK lets this open return while there is no writer yet; without it, a read-only open
    // of a FIFO waits for one.
    explicit FifoReader(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK)) {}
    ~FifoReader()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isOpen() const { return m_fd >= 0; }
    // Switches the descriptor to blocking before the thread starts. read then waits for data
    // instead of failing with EAGAIN, and returns 0 only once every writer has closed.
    void start()
    {
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
        m_thread = std::thread([this] {
            char block[65536];
            ssize_t got;
            // The loop ends when read returns 0 (no writer left) or -1.
            while ((got = ::read(m_fd, block, sizeof block)) > 0)
                m_bytes.append(block, std::size_t(got));
        });
    }
    // Joins first, so the result holds everything read up to the writer's close. start must have
    // been called, because joining a thread that never started throws.
    std::string bytes()
    {
        m_thread.join();
        return m_bytes;
    }
    // Closing the only reading end makes later writes into the FIFO fail with EPIPE. Setting -1
    // keeps the destructor from closing the descriptor again.
    void close()
    {
        ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
    std::thread m_thread;
    std::string m_bytes;
};

// A small tmpfs over a folder (root only), unmounted again at the end.
struct SmallDisk
{
    std::string path;
    bool mounted = false;
    explicit SmallDisk(const std::string& where) : path(where)
    {
        ::mkdir(path.c_str(), 0755);
        // Mounting needs root; otherwise mounted stays false and the test using it skips. 64k is
        // far less than the megabyte written into it.
        mounted = ::getuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk()
    {
        // MNT_DETACH detaches the mount even if something still holds it busy.
        if (mounted)
            ::umount2(path.c_str(), MNT_DETACH);
    }
};

} // namespace

TEST(OutputFile, ReplacesWholeOrLeavesTheOldFile)
{
    // A long name leaves the temporary file's suffix no room unless its base is cut.
    for (const std::string& name :
         {std::string("out.txt"), std::string("caf\xE9.txt"), std::string(250, 'n')}) {
        // The names tried are a plain one, one with a byte that is not UTF-8, and a 250-byte one
        // close to NAME_MAX.
        SCOPED_TRACE(name.size());
        TempDir dir;
        const std::string target = dir.path + "/" + name;
        writeWhole(target, "first");
        writeWhole(target, "second");
        EXPECT_EQ(readWholeFile(target), "second");

        {
            OutputFile file;
            file.open(target);
            EXPECT_TRUE(file.replaces());
            file.write(std::string(200000, 'x'));
            EXPECT_EQ(readWholeFile(target), "second"); // nothing reaches the name before commit
            file.cancel();
            EXPECT_FALSE(file.isOpen());
        }
        {
            OutputFile dropped; // going out of scope cancels
            dropped.open(target);
            dropped.write("third");
        }
        EXPECT_EQ(readWholeFile(target), "second");
        // Only the target is left: neither cancel nor the destructor leaves a temporary file
        // behind.
        EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{name});
    }
}

TEST(OutputFile, NewFileTakesTheUmaskAndAReplacedOneKeepsModeOwnerAndGroup)
{
    TempDir dir;
    const std::string fresh = dir.path + "/new.txt";
    const std::string kept = dir.path + "/kept.txt";
    writeTestFile(kept, "old");
    // Without root, mode 0604 is a mode that umask 027 cannot produce, so finding it after the
    // write shows the old mode was kept.
    const bool root = ::getuid() == 0;
    // As root, a file of another user and group, readable by its group only.
    if (root) {
        ASSERT_EQ(::chown(kept.c_str(), 12345, 23456), 0);
    }
    ::chmod(kept.c_str(), root ? 0640 : 0604);

    const mode_t before = ::umask(027);
    writeWhole(fresh, "x");
    writeWhole(kept, "new");
    ::umask(before);

    // 027 clears group write and every bit for others, so a fresh file ends at 0640.
    EXPECT_EQ(lstatOf(fresh).st_mode & 07777, 0640u);
    const struct stat st = lstatOf(kept);
    EXPECT_EQ(st.st_mode & 07777, root ? 0640u : 0604u);
    if (root) {
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 23456u);
    }
    EXPECT_EQ(readWholeFile(kept), "new");
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"kept.txt", "new.txt"}));
}

TEST(OutputFile, ALinkIsFollowedToTheFileItNamesAndStaysALink)
{
    TempDir dir;
    ::mkdir((dir.path + "/sub").c_str(), 0755);
    writeTestFile(dir.path + "/real.txt", "old");
    // A chain: an absolute link to a relative one, read from its own folder.
    ASSERT_EQ(::symlink("../real.txt", (dir.path + "/sub/relative").c_str()), 0);
    // The chain runs absolute to sub/relative to ../real.txt, and the last step resolves from sub,
    // giving dir/real.txt, not a path outside dir.
    ASSERT_EQ(::symlink((dir.path + "/sub/relative").c_str(), (dir.path + "/absolute").c_str()), 0);
    // A link whose target does not exist yet: the write must create sub/later.txt and leave the
    // link in place.
    ASSERT_EQ(::symlink("sub/later.txt", (dir.path + "/dangling").c_str()), 0);

    writeWhole(dir.path + "/absolute", "through two links");
    writeWhole(dir.path + "/dangling", "made where it points");

    EXPECT_EQ(readWholeFile(dir.path + "/real.txt"), "through two links");
    EXPECT_EQ(readWholeFile(dir.path + "/sub/later.txt"), "made where it points");
    for (const char* link : {"/sub/relative", "/absolute", "/dangling"})
        EXPECT_TRUE(S_ISLNK(lstatOf(dir.path + link).st_mode)) << link;
    // Neither folder holds a temporary file, and no link has been replaced by a regular file.
    EXPECT_EQ(namesIn(dir.path), (std::vector<std::string>{"absolute", "dangling", "real.txt", "sub"}));
    EXPECT_EQ(namesIn(dir.path + "/sub"), (std::vector<std::string>{"later.txt", "relative"}));
}

TEST(OutputFile, AFifoIsWrittenIntoAndStaysAFifo)
{
    // More than a pipe holds, so the writer has to wait for its reader.
    const std::string bytes = std::string(1 << 20, 'a') + "end";
    struct Case
    {
        const char* name;
        bool failWithoutReader;
        bool withHook; // the reader starts only once the writer has had to wait
    } cases[] = {{"blocking, as a shell's >", false, false},
                 {"refusing a FIFO without reader", true, false},
                 {"waiting through the hook", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string fifo = dir.path + "/fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        // The reader opens before OutputFile does, so the FIFO has a reader even in the cases that
        // refuse one without it.
        FifoReader reader(fifo);
        ASSERT_TRUE(reader.isOpen());
        int waits = 0;
        OutputFile::Options options;
        options.failWithoutReader = c.failWithoutReader;
        if (c.withHook)
            options.whileWaiting = [&] {
                if (waits++ == 0)
                    reader.start();
                return true;
            };

        OutputFile file;
        file.open(fifo, std::move(options));
        // A FIFO is written in place, never replaced.
        EXPECT_FALSE(file.replaces());
        // Without the hook, the reader starts before the write, so the data drains as it is
        // written.
        if (!c.withHook)
            reader.start();
        file.write(bytes);
        file.commit();

        EXPECT_EQ(reader.bytes(), bytes);
        // The counter moves only in the case that installs the hook, and there at least once.
        EXPECT_EQ(waits > 0, c.withHook);
        EXPECT_TRUE(S_ISFIFO(lstatOf(fifo).st_mode));
        EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"fifo"});
    }
}

TEST(OutputFile, AnOpenDescriptorsPathWritesIntoWhatItNames)
{
    // As "-o /dev/stdout" does: the chain of links ends at "pipe:[...]", which names no file.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // /dev/fd/N resolves to pipe:[...], which is not a file name. OutputFile must write into what
    // the descriptor refers to rather than replace a file.
    writeWhole("/dev/fd/" + std::to_string(ends[1]), "through the pipe");
    char got[64] = {};
    // 16 is the length of "through the pipe". got was zeroed, so it ends in a NUL for
    // EXPECT_STREQ.
    EXPECT_EQ(::read(ends[0], got, sizeof got), ssize_t(16));
    EXPECT_STREQ(got, "through the pipe");
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(OutputFile, AFifoWithoutReaderOrWhoseReaderLeftIsReported)
{
    TempDir dir;
    const std::string fifo = dir.path + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    OutputFile::Options refuse;
    refuse.failWithoutReader = true;
    try {
        writeWhole(fifo, "x", refuse);
        ADD_FAILURE() << "opened without a reader";
    } catch (const FsError& e) {
        // ENXIO is what a non-blocking write-only open of a FIFO with no reader gives.
        EXPECT_EQ(e.code(), ENXIO);
        EXPECT_STREQ(e.what(), "No such device or address");
    }

    // The reader goes away: the write fails with the reason, and no signal ends the program.
    FifoReader reader(fifo);
    // The reader exists while OutputFile opens, so the open does not wait. It is closed right
    // after, so the writes meet no reader.
    OutputFile file;
    file.open(fifo);
    reader.close();
    try {
        // The failure is accepted from either write or commit, whichever sends the bytes.
        file.write(std::string(1 << 20, 'a'));
        file.commit();
        ADD_FAILURE() << "wrote to a FIFO nobody reads";
    } catch (const FsError& e) {
        EXPECT_EQ(e.code(), EPIPE);
        EXPECT_STREQ(e.what(), "Broken pipe");
    }
    // After the failure the file is no longer open.
    EXPECT_FALSE(file.isOpen());
    sigset_t pending;
    ::sigpending(&pending);
    // By default SIGPIPE would end the test process. Its absence from the pending set also shows
    // it was not merely blocked and left waiting.
    EXPECT_FALSE(::sigismember(&pending, SIGPIPE));
    EXPECT_TRUE(S_ISFIFO(lstatOf(fifo).st_mode));
}

TEST(OutputFile, ADeviceIsWrittenIntoAndStaysADevice)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "mknod needs root";
    TempDir dir;
    const std::string device = dir.path + "/null";
    // Major 1, minor 3 is the Linux null device, so 200000 bytes go in without filling anything.
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);

    writeWhole(device, std::string(200000, 'x'));

    const struct stat st = lstatOf(device);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, ::makedev(1, 3));
    EXPECT_EQ(namesIn(dir.path), std::vector<std::string>{"null"});
}

TEST(OutputFile, AFullDiskIsNamedAndLeavesTheOldFile)
{
    TempDir dir;
    SmallDisk disk(dir.path + "/small");
    if (!disk.mounted)
        GTEST_SKIP() << "needs root and a tmpfs mount";
    const std::string old = disk.path + "/old.txt";
    writeTestFile(old, "the old results\n");
    // Both replacing an existing file and creating a new one must fail with ENOSPC, leaving
    // old.txt unchanged and no other name on the small disk.
    for (const std::string& target : {old, disk.path + "/new.txt"}) {
        SCOPED_TRACE(target);
        try {
            writeWhole(target, std::string(1 << 20, 'x'));
            ADD_FAILURE() << "a megabyte fit in 64 KiB";
        } catch (const FsError& e) {
            EXPECT_EQ(e.code(), ENOSPC);
            EXPECT_STREQ(e.what(), "No space left on device");
        }
        EXPECT_EQ(readWholeFile(old), "the old results\n");
        EXPECT_EQ(namesIn(disk.path), std::vector<std::string>{"old.txt"});
    }
}

TEST(OutputFile, TargetsThatCannotBeWrittenAreRefusedAndLeftAsTheyWere)
{
    TempDir dir;
    const std::string readOnly = dir.path + "/read-only.txt";
    writeTestFile(readOnly, "kept");
    ::chmod(readOnly.c_str(), 0444); // read-only, for root as well
    // With mode 0444, opening the FIFO for writing fails with EACCES before any wait for a reader.
    const std::string readOnlyFifo = dir.path + "/read-only-fifo";
    ::mkfifo(readOnlyFifo.c_str(), 0444);
    ::mkdir((dir.path + "/folder").c_str(), 0755);
    const std::string socketPath = dir.path + "/socket";
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket's name in the folder; opening that name as an output file gives
    // ENXIO.
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The names are taken before the attempts, so any file an attempt creates or leaves shows up
    // in the comparison at the end.
    const std::vector<std::string> before = namesIn(dir.path);

    const struct
    {
        std::string path;
        int code;
    } cases[] = {
        {readOnly, EACCES},
        {readOnlyFifo, EACCES},
        {dir.path + "/folder", EISDIR},
        {dir.path + "/folder/", EISDIR},
        {dir.path + "/missing/out.txt", ENOENT},
        {dir.path + "/read-only.txt/out.txt", ENOTDIR},
        {socketPath, ENXIO}, // as a shell's ">" finds it
        {"", ENOENT},
    };
    // Besides files that cannot be written, the cases cover a folder with and without a trailing
    // slash (EISDIR), a missing parent (ENOENT), a path that continues through a regular file
    // (ENOTDIR) and an empty path (ENOENT).
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        OutputFile file;
        OutputFile::Options options;
        options.failWithoutReader = true; // a FIFO let through fails the test instead of hanging it
        try {
            file.open(c.path, std::move(options));
            ADD_FAILURE() << "opened";
        } catch (const FsError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_STREQ(e.what(), std::strerror(c.code));
        }
        EXPECT_FALSE(file.isOpen());
    }
    ::close(listening);
    EXPECT_EQ(readWholeFile(readOnly), "kept");
    EXPECT_TRUE(S_ISFIFO(lstatOf(readOnlyFifo).st_mode));
    EXPECT_TRUE(S_ISSOCK(lstatOf(socketPath).st_mode));
    EXPECT_EQ(namesIn(dir.path), before);
}

// The free memory is read from the kernel's own line; anything else tells nothing.
TEST(SystemMemory, MemAvailableIsReadInKibibytes)
{
    // 2048 kB reads as 2048 × 1024 = 2097152 bytes. A line without a number, a value larger than
    // 64 bits hold, or no MemAvailable line at all gives nothing rather than zero.
    const struct
    {
        const char* meminfo;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"MemTotal:       24000000 kB\nMemFree:  1000 kB\nMemAvailable:   2048 kB\n", 2048u * 1024},
        {"MemAvailable: 0 kB\n", 0},
        {"MemTotal:       24000000 kB\nMemFree:  1000 kB\n", std::nullopt}, // kernels before 3.14
        {"MemAvailable:   kB\n", std::nullopt},
        {"MemAvailable: 99999999999999999999 kB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(memAvailableOf(c.meminfo), c.bytes) << c.meminfo;
    // The running system's own figure, read directly.
    const std::optional<std::uint64_t> here = availableMemoryBytes();
    ASSERT_TRUE(here.has_value()); // Linux has told it since 3.14
    EXPECT_GT(*here, 0u);
}
