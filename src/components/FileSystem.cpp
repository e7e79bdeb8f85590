#include "components/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyfold {

FsError::FsError(int code) : std::runtime_error(std::strerror(code)), m_code(code) {}

InputFile::InputFile(int fd, bool owned) : m_fd(fd), m_owned(owned) {}

InputFile::InputFile(const std::string& path)
{
    m_fd = openPath(path, O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        throw FsError(errno);
    struct stat st
    {
    };
    if (::fstat(m_fd, &st) != 0) {
        const int code = errno;
        ::close(m_fd);
        throw FsError(code);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(m_fd);
        throw FsError(EISDIR);
    }
    if (S_ISREG(st.st_mode))
        m_size = st.st_size;
}

InputFile InputFile::standardInput()
{
    // No size, so it is read in order from where it stands: whoever handed it on may have read
    // part of it, and reads by offset would start again from byte 0.
    return InputFile(STDIN_FILENO, false);
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_fd(other.m_fd), m_owned(other.m_owned), m_size(other.m_size), m_shrank(std::move(other.m_shrank))
{
    other.m_fd = -1;
    other.m_shrank = std::make_unique<std::atomic<bool>>(false);
}

InputFile::~InputFile()
{
    if (m_fd >= 0 && m_owned)
        ::close(m_fd);
}

std::size_t InputFile::read(char* buffer, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::read(m_fd, buffer + done, n - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FsError(errno);
        }
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    return done;
}

std::size_t InputFile::readAt(std::uint64_t offset, char* buffer, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(m_fd, buffer + done, n - done, off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FsError(errno);
        }
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    return done;
}

namespace {

// The mappings in use, for the SIGBUS handler: a fixed table behind a spin lock, which a signal
// handler may take (the thread that faults never holds it: it is held only around the table).
struct MappedRegion
{
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0; // page-aligned
    std::atomic<bool>* shrank = nullptr;
};
constexpr std::size_t kMostRegions = 1024;
MappedRegion g_regions[kMostRegions];
std::atomic_flag g_regionsLock = ATOMIC_FLAG_INIT;
std::uintptr_t g_pageSize = 4096;
struct sigaction g_previousBusAction;

class RegionsLocked
{
public:
    RegionsLocked()
    {
        while (g_regionsLock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~RegionsLocked() { g_regionsLock.clear(std::memory_order_release); }
    RegionsLocked(const RegionsLocked&) = delete;
    RegionsLocked& operator=(const RegionsLocked&) = delete;
};

// A page of one of our mappings that its file no longer holds: zeros in place of it and of the
// rest of the mapping (one call, and no further faults), and the file marked as shrunk. Any
// other SIGBUS goes where it went before.
void onBusError(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
    bool mended = false;
    {
        RegionsLocked locked;
        for (MappedRegion& region : g_regions) {
            if (at < region.begin || at >= region.end)
                continue;
            region.shrank->store(true);
            const std::uintptr_t page = at & ~(g_pageSize - 1);
            mended = ::mmap(reinterpret_cast<void*>(page), region.end - page, PROT_READ,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
            break;
        }
    }
    errno = savedErrno;
    if (mended)
        return;
    if (g_previousBusAction.sa_flags & SA_SIGINFO) {
        g_previousBusAction.sa_sigaction(signal, info, context);
    } else if (g_previousBusAction.sa_handler != SIG_DFL && g_previousBusAction.sa_handler != SIG_IGN) {
        g_previousBusAction.sa_handler(signal);
    } else {
        // The fault comes back as the handler returns and takes its default course.
        ::sigaction(SIGBUS, &g_previousBusAction, nullptr);
    }
}

void installBusHandler()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        g_pageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        struct sigaction action
        {
        };
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previousBusAction);
    });
}

} // namespace

MappedBytes::MappedBytes(InputFile& file, std::uint64_t offset, std::size_t length) : m_length(length)
{
    installBusHandler();
    const std::uint64_t start = offset & ~std::uint64_t(g_pageSize - 1);
    const std::size_t lead = std::size_t(offset - start);
    m_mapLength = (lead + length + g_pageSize - 1) & ~std::size_t(g_pageSize - 1);
    if (m_mapLength == 0)
        throw FsError(EINVAL);
    m_base = ::mmap(nullptr, m_mapLength, PROT_READ, MAP_PRIVATE, file.m_fd, off_t(start));
    if (m_base == MAP_FAILED)
        throw FsError(errno);
    m_data = static_cast<const char*>(m_base) + lead;
    ::madvise(m_base, m_mapLength, MADV_SEQUENTIAL);
    RegionsLocked locked;
    for (m_slot = 0; m_slot < kMostRegions && g_regions[m_slot].begin != 0; ++m_slot) {
    }
    if (m_slot == kMostRegions) {
        ::munmap(m_base, m_mapLength);
        throw FsError(ENOMEM);
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(m_base);
    g_regions[m_slot] = MappedRegion{begin, begin + m_mapLength, file.m_shrank.get()};
}

MappedBytes::~MappedBytes()
{
    {
        RegionsLocked locked;
        g_regions[m_slot] = MappedRegion{};
    }
    ::munmap(m_base, m_mapLength);
}

std::string readWholeFile(const std::string& path)
{
    InputFile file(path);
    std::string bytes;
    char block[65536];
    for (;;) {
        const std::size_t got = file.read(block, sizeof block);
        bytes.append(block, got);
        if (got < sizeof block)
            break;
    }
    return bytes;
}

void readAhead(const std::string& path, std::uint64_t bytes)
{
    // Opened only once known to be a regular file, and without waiting: a FIFO's open would wait
    // for a writer, and a device's open may act. What it is at opening is looked at again.
    struct stat st
    {
    };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        ::posix_fadvise(fd, 0, off_t(std::min<std::uint64_t>(bytes, std::uint64_t(st.st_size))),
                        POSIX_FADV_WILLNEED);
    ::close(fd);
}

int openPath(const std::string& path, int flags, mode_t mode)
{
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd >= 0 || errno != ENAMETOOLONG)
        return fd;
    // Too long for one call (PATH_MAX): go down in parts that end at a "/", each part opened
    // as a bare handle from the folder the part before reached. Each name is at most NAME_MAX,
    // so a cut always exists; a single name too long fails as it would have.
    int dir = AT_FDCWD;
    const auto closeDir = [&] {
        if (dir != AT_FDCWD) {
            const int code = errno;
            ::close(dir);
            errno = code;
        }
    };
    std::size_t pos = 0;
    while (path.size() - pos >= PATH_MAX) {
        const std::size_t cut = path.rfind('/', pos + PATH_MAX - 2);
        if (cut == std::string::npos || cut < pos) {
            closeDir();
            errno = ENAMETOOLONG;
            return -1;
        }
        const std::string part = path.substr(pos, cut - pos + 1);
        const int next = ::openat(dir, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        closeDir();
        if (next < 0)
            return -1;
        dir = next;
        pos = cut + 1;
        while (pos < path.size() && path[pos] == '/')
            ++pos; // "a//b" is "a/b"; a leading "/" would restart from the root
    }
    const char* rest = pos < path.size() ? path.c_str() + pos : ".";
    const int opened = ::openat(dir, rest, flags, mode);
    closeDir();
    return opened;
}

FolderContents listFolder(const std::string& path)
{
    const int fd = openPath(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw FsError(errno);
    try {
        FolderContents contents = listFolder(fd);
        ::close(fd);
        return contents;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

FolderContents listFolder(int folderFd)
{
    // Opening "." from the folder looks a name up in it, so search permission is checked as
    // well as read permission.
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw FsError(errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int code = errno;
        ::close(fd);
        throw FsError(code);
    }
    FolderContents contents;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            const int code = errno;
            ::closedir(dir);
            if (code != 0)
                throw FsError(code);
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st
            {
            };
            isFolder = ::fstatat(fd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        (isFolder ? contents.folders : contents.files).push_back(name);
    }
    return contents;
}

namespace {

constexpr std::size_t kOutputBlock = 65536;
constexpr int kMostLinks = 40;         // as many as the kernel follows in one path
constexpr int kWaitSliceMs = 50;       // how often a waiting writer hands control back
constexpr std::size_t kTempBase = 200; // leaves room for the suffix within a name's 255 bytes

// The folder part of a path, up to and including its last "/"; empty for a bare name.
std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path a chain of symbolic links ends at (the path itself when it is no link), a relative
// link read from its own folder. st is that path's lstat; false when nothing is there yet, so a
// dangling link names the file to create, as a shell's ">" would.
bool followLinks(std::string& path, struct stat& st)
{
    for (int hops = 0;; ++hops) {
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return false;
            throw FsError(errno);
        }
        if (!S_ISLNK(st.st_mode))
            return true;
        if (hops == kMostLinks)
            throw FsError(ELOOP);
        std::string target(std::size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        for (;;) {
            const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
            if (got < 0)
                throw FsError(errno);
            if (std::size_t(got) < target.size()) {
                target.resize(std::size_t(got));
                break;
            }
            target.resize(target.size() * 2);
        }
        path = !target.empty() && target[0] == '/' ? target : folderOf(path) + target;
    }
}

// Creates an empty file beside path under a name nobody holds. The mode asked for is 0666, so
// the umask trims it as it would any new file, and no process-wide umask change is needed.
int createFileBeside(const std::string& path, std::string& created)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    const std::string folder = folderOf(path);
    const std::string base = path.substr(folder.size(), kTempBase);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string name = folder + base + '.';
        for (int i = 0; i < 8; ++i)
            name += kLetters[pick(random)];
        const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            created = std::move(name); // only a name this call made is ever removed again
            return fd;
        }
        if (errno != EEXIST)
            throw FsError(errno);
    }
    throw FsError(EEXIST);
}

// Gives the new file the replaced one's owner and group where the user may set them, then its
// mode. Set-user and set-group bits stay only with the owner or group they belonged to. A mode
// that cannot be set is no reason to fail unless the new file would let others do more.
void keepOwnerAndMode(int fd, const struct stat& old)
{
    if (::fchown(fd, old.st_uid, old.st_gid) != 0 && ::fchown(fd, uid_t(-1), old.st_gid) != 0) {
        // Neither is the user's to give (EPERM); the new file stays the user's own.
    }
    struct stat now
    {
    };
    if (::fstat(fd, &now) != 0)
        throw FsError(errno);
    mode_t mode = old.st_mode & 01777;
    if (now.st_uid == old.st_uid)
        mode |= old.st_mode & S_ISUID;
    if (now.st_gid == old.st_gid)
        mode |= old.st_mode & S_ISGID;
    if ((now.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0 && (now.st_mode & 0777 & ~mode) != 0)
        throw FsError(errno);
}

// Holds SIGPIPE back on this thread while a FIFO or socket is written, so that a reader that
// went away gives EPIPE, reported like any failure, instead of a signal that ends the program.
class PipeSignalHeld
{
public:
    PipeSignalHeld()
    {
        ::sigemptyset(&m_pipe);
        ::sigaddset(&m_pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &m_pipe, &m_before);
        sigset_t pending;
        ::sigpending(&pending);
        m_wasPending = ::sigismember(&pending, SIGPIPE) == 1;
    }
    ~PipeSignalHeld()
    {
        if (m_raised && !m_wasPending) {
            const timespec now{};
            while (::sigtimedwait(&m_pipe, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
    void raised() { m_raised = true; }

private:
    sigset_t m_pipe;
    sigset_t m_before;
    bool m_wasPending = false;
    bool m_raised = false;
};

void setNonBlocking(int fd, bool on)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0)
        throw FsError(errno);
}

} // namespace

bool isReadOnlyFile(const struct stat& st)
{
    return (st.st_mode & 0222) == 0;
}

OutputFile::~OutputFile()
{
    cancel();
}

void OutputFile::open(const std::string& path, Options options)
{
    cancel();
    m_options = std::move(options);
    if (path.empty())
        throw FsError(ENOENT);
    if (path.back() == '/')
        throw FsError(EISDIR);
    try {
        openTarget(path);
    } catch (...) {
        cancel();
        throw;
    }
}

void OutputFile::openTarget(const std::string& path)
{
    m_target = path;
    struct stat st
    {
    };
    // Something other than a file is opened by the path as given, the kernel following any links:
    // /dev/stdout's chain passes through /proc links that name no file.
    const bool direct = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    const bool exists = direct || followLinks(m_target, st);
    if (exists) {
        if (S_ISDIR(st.st_mode))
            throw FsError(EISDIR);
        // The replacing rename alone would not stop at a read-only file.
        if (isReadOnlyFile(st))
            throw FsError(EACCES);
        if (!S_ISREG(st.st_mode)) {
            // Written where it is: replacing a FIFO or a device by a file would take it away.
            const int fd = ::open(m_target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC |
                                                        (m_options.failWithoutReader ? O_NONBLOCK : 0));
            if (fd < 0)
                throw FsError(errno);
            struct stat opened
            {
            };
            if (::fstat(fd, &opened) != 0 || S_ISREG(opened.st_mode)) {
                // A file took its place meanwhile: replace that one like any other.
                const int code = errno;
                ::close(fd);
                if (!S_ISREG(opened.st_mode))
                    throw FsError(code);
                st = opened;
            } else {
                m_fd = fd;
                setNonBlocking(fd, bool(m_options.whileWaiting));
                return;
            }
        }
        // Renaming over a file needs only the folder's permission; writing it needs the file's.
        if (::faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0)
            throw FsError(errno);
        // In a sticky folder (/tmp) only the file's or the folder's owner may rename over the
        // file: said now rather than at commit, after all the work.
        const std::string folder = folderOf(m_target);
        struct stat parent
        {
        };
        const uid_t user = ::geteuid();
        if (::stat(folder.empty() ? "." : folder.c_str(), &parent) == 0 && (parent.st_mode & S_ISVTX) &&
            user != 0 && user != st.st_uid && user != parent.st_uid)
            throw FsError(EPERM);
    }
    m_fd = createFileBeside(m_target, m_temp);
    if (exists)
        keepOwnerAndMode(m_fd, st);
}

bool OutputFile::isTerminal() const
{
    return isOpen() && !replaces() && ::isatty(m_fd) == 1;
}

void OutputFile::write(std::string_view bytes)
{
    if (!isOpen())
        throw FsError(EBADF);
    if (m_buffer.size() + bytes.size() < kOutputBlock) {
        m_buffer.append(bytes);
        return;
    }
    flush();
    if (bytes.size() < kOutputBlock)
        m_buffer.append(bytes);
    else
        writeOut(bytes.data(), bytes.size());
}

void OutputFile::flush()
{
    if (m_buffer.empty())
        return;
    writeOut(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

void OutputFile::writeOut(const char* data, std::size_t size)
{
    std::optional<PipeSignalHeld> held;
    if (!replaces())
        held.emplace();
    while (size > 0) {
        const ssize_t put = ::write(m_fd, data, size);
        if (put > 0) {
            data += put;
            size -= std::size_t(put);
            continue;
        }
        const int code = put == 0 ? EIO : errno;
        if (code == EINTR)
            continue;
        if (code == EAGAIN || code == EWOULDBLOCK) {
            // Only a FIFO or device with whileWaiting set is non-blocking.
            pollfd ready{m_fd, POLLOUT, 0};
            const int got = ::poll(&ready, 1, m_options.whileWaiting ? kWaitSliceMs : -1);
            if (got < 0 && errno != EINTR)
                fail(errno);
            if (got == 0 && !m_options.whileWaiting())
                fail(EAGAIN);
            continue;
        }
        if (code == EPIPE && held)
            held->raised();
        fail(code);
    }
}

void OutputFile::commit()
{
    if (!isOpen())
        throw FsError(EBADF);
    flush();
    // Synced before the rename, so that after a crash the name holds the old bytes or the new
    // ones, never a file the system had not yet stored.
    if (replaces() && ::fsync(m_fd) != 0)
        fail(errno);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        fail(errno);
    if (replaces() && ::rename(m_temp.c_str(), m_target.c_str()) != 0)
        fail(errno);
    m_temp.clear();
    m_target.clear();
}

void OutputFile::cancel() noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    m_temp.clear();
    m_target.clear();
    m_buffer.clear();
}

void OutputFile::fail(int code)
{
    cancel();
    throw FsError(code);
}

} // namespace tallyfold
