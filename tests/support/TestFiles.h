#pragma once

// Writing a test's input files: one helper for every test folder. Plain C++ so the engine's tests,
// which link no Qt, can use it; Qt tests get an overload for their paths and byte arrays.

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#ifdef QT_CORE_LIB
#include "common/Paths.h"

#include <QByteArray>
#include <QString>
#endif

namespace tallyfold {

// Creates or replaces the file at path (its bytes: any name) with exactly these bytes. A test
// cannot go on without its input, so a failure throws, naming the path and the reason.
inline void writeTestFile(const std::string& path, std::string_view bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0 || (n < 0 && errno == EINTR);
        done += n > 0 ? std::size_t(n) : 0;
    }
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw std::runtime_error("cannot write test file " + path + ": " + std::strerror(error));
}

#ifdef QT_CORE_LIB
inline void writeTestFile(const QString& path, const QByteArray& bytes)
{
    writeTestFile(encodePath(path).toStdString(),
                  std::string_view(bytes.constData(), std::size_t(bytes.size())));
}
#endif

} // namespace tallyfold
