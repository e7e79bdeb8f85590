#pragma once

#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyfold {

// Lets the calling thread, and the threads it starts while this lives, meet file permissions
// as an ordinary user (nobody) would: root reads every folder whatever its mode. Only the
// thread's file-system ids change, so the process and its other threads stay as they were.
// Does nothing when the tests do not run as root: their own modes already hold.
class OrdinaryUserFiles
{
public:
    static constexpr unsigned kNobody = 65534;

    OrdinaryUserFiles()
    {
        if (::geteuid() != 0)
            return;
        m_gid = int(::setfsgid(kNobody));
        m_uid = int(::setfsuid(kNobody));
    }
    ~OrdinaryUserFiles()
    {
        if (m_uid >= 0) {
            ::setfsuid(uid_t(m_uid));
            ::setfsgid(gid_t(m_gid));
        }
    }
    OrdinaryUserFiles(const OrdinaryUserFiles&) = delete;
    OrdinaryUserFiles& operator=(const OrdinaryUserFiles&) = delete;

private:
    int m_uid = -1;
    int m_gid = -1;
};

// Removes name inside the folder open as parentFd with all it holds, through handles, so that
// no depth stops it (a path-based removal gives up past PATH_MAX).
inline void removeTreeAt(int parentFd, const char* name)
{
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parentFd, name, 0);
        return;
    }
    ::fchmod(fd, 0700);
    if (DIR* dir = ::fdopendir(::dup(fd))) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string child = entry->d_name;
            if (child != "." && child != "..")
                removeTreeAt(fd, child.c_str());
        }
        ::closedir(dir);
    }
    ::close(fd);
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

// A chain of folders base/name/name/... whose path is longer than PATH_MAX, made and removed
// through handles; holds the deepest folder open for making files in it.
class DeepFolders
{
public:
    DeepFolders(const std::string& base, int levels, const std::string& name) : m_base(base), m_name(name)
    {
        int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        m_deepest = base;
        for (int i = 0; i < levels && fd >= 0; ++i) {
            ::mkdirat(fd, name.c_str(), 0755);
            const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            m_deepest += '/' + name;
        }
        m_fd = fd;
    }
    ~DeepFolders()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        const int base = ::open(m_base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        removeTreeAt(base, m_name.c_str());
        ::close(base);
    }
    DeepFolders(const DeepFolders&) = delete;
    DeepFolders& operator=(const DeepFolders&) = delete;

    bool made() const { return m_fd >= 0; }
    const std::string& deepest() const { return m_deepest; }
    // Writes a file in the deepest folder.
    bool put(const char* file, const std::string& bytes) const
    {
        const int fd = ::openat(m_fd, file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        if (fd >= 0)
            ::close(fd);
        return written;
    }

private:
    std::string m_base;
    std::string m_name;
    std::string m_deepest;
    int m_fd = -1;
};

} // namespace tallyfold
