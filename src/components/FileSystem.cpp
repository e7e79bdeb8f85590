#include "components/FileSystem.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyfold {

FsError::FsError(int code) : std::runtime_error(std::strerror(code)), m_code(code) {}

InputFile::InputFile(int fd, bool owned) : m_fd(fd), m_owned(owned) {}

InputFile::InputFile(const std::string& path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
    : m_fd(other.m_fd), m_owned(other.m_owned), m_size(other.m_size)
{
    other.m_fd = -1;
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

FolderContents listFolder(const std::string& path)
{
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        throw FsError(errno);
    FolderContents contents;
    const int dirFd = ::dirfd(dir);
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
            isFolder = ::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        (isFolder ? contents.folders : contents.files).push_back(name);
    }
    return contents;
}

namespace {

// Creates an empty file beside path under a name nobody holds. The mode asked for is 0666, so
// the umask trims it as it would any new file, and no process-wide umask change is needed.
int createFileBeside(const std::string& path, std::string& created)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        created = path + '.';
        for (int i = 0; i < 8; ++i)
            created += kLetters[pick(random)];
        const int fd = ::open(created.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            throw FsError(errno);
    }
    throw FsError(EEXIST);
}

} // namespace

bool isReadOnlyFile(const struct stat& st)
{
    return (st.st_mode & 0222) == 0;
}

void writeFileAtomically(const std::string& path, std::string_view bytes)
{
    struct stat existing
    {
    };
    const bool replaces = ::stat(path.c_str(), &existing) == 0;
    // The replacing rename alone would not stop at a read-only file.
    if (replaces && isReadOnlyFile(existing))
        throw FsError(EACCES);
    std::string temp;
    const int fd = createFileBeside(path, temp);
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw FsError(code);
    };
    // A replaced file keeps its own permissions. Failing to set them (a file system without
    // modes) is no reason to lose the bytes.
    if (replaces)
        ::fchmod(fd, existing.st_mode & 07777);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        done += std::size_t(put);
    }
    if (::fsync(fd) != 0)
        fail(errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        throw FsError(code);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int code = errno;
        ::unlink(temp.c_str());
        throw FsError(code);
    }
}

} // namespace tallyfold
