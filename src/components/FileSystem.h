#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace tallyfold {

// A failed file-system operation; what() is the operating system's own description
// ("No such file or directory", "Permission denied", ...).
class FsError : public std::runtime_error
{
public:
    explicit FsError(int code);
    int code() const { return m_code; }

private:
    int m_code;
};

// A file opened for reading its bytes as stored: no decoding, no line-end translation.
class InputFile
{
public:
    explicit InputFile(const std::string& path); // throws FsError (a folder gives EISDIR)
    static InputFile standardInput();
    ~InputFile();
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Size at opening, or -1 for something without a size (a pipe) and for standard input,
    // which is read in order from its current position.
    std::int64_t size() const { return m_size; }
    // Next bytes in order; fewer than n only at the end, 0 at the end. Throws FsError.
    std::size_t read(char* buffer, std::size_t n);
    // Bytes at an offset, for readers that split a large file; fewer than n only at the end.
    std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t n);

private:
    InputFile(int fd, bool owned);
    int m_fd = -1;
    bool m_owned = true;
    std::int64_t m_size = -1;
};

// Every byte of a file (for small files such as list files).
std::string readWholeFile(const std::string& path);

// The direct subfolders and files of a folder, bare names, in the listing's own order.
// "." and ".." are left out. A link to a folder counts as a folder. Throws FsError.
struct FolderContents
{
    std::vector<std::string> folders;
    std::vector<std::string> files;
};
FolderContents listFolder(const std::string& path);

// A file without any write permission bit is read-only for everybody, root included, as a
// read-only attribute would make it.
bool isReadOnlyFile(const struct stat& st);

// Writes a file whole or not at all: the bytes go to a temporary file beside it that replaces
// the target only once it is complete, so a failure leaves an existing file as it was.
void writeFileAtomically(const std::string& path, std::string_view bytes);

} // namespace tallyfold
