#include "components/FileSystem.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyfold {

FsError::FsError(int code) : std::runtime_error(std::strerror(code)), m_code(code) {}

InputFile::InputFile(int fd, bool owned) : m_fd(fd), m_owned(owned)
{
    struct stat st {};
    if (::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode))
        m_size = st.st_size;
}

InputFile::InputFile(const std::string& path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        throw FsError(errno);
    struct stat st {};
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
    return InputFile(STDIN_FILENO, false);
}

InputFile::InputFile(InputFile&& other) noexcept : m_fd(other.m_fd), m_owned(other.m_owned), m_size(other.m_size)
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
            struct stat st {};
            isFolder = ::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        (isFolder ? contents.folders : contents.files).push_back(name);
    }
    return contents;
}

void writeFileAtomically(const std::string& path, std::string_view bytes)
{
    // A file without write permission is read-only for everybody, as a read-only attribute is.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && (existing.st_mode & 0222) == 0)
        throw FsError(EACCES);
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw FsError(errno);
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw FsError(code);
    };
    // A new file gets the usual permissions; a replaced one keeps its own.
    struct stat st {};
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~mask));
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
