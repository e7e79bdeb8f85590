#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
    // True once a mapping of this file (MappedBytes) met a page the file no longer holds: it
    // shrank while mapped, and what was read through the mapping since is not its text.
    bool shrank() const { return m_shrank->load(); }

private:
    friend class MappedBytes;
    InputFile(int fd, bool owned);
    int m_fd = -1;
    bool m_owned = true;
    std::int64_t m_size = -1;
    // Set by the SIGBUS handler; on the heap, so that it stays where the handler knows it.
    std::unique_ptr<std::atomic<bool>> m_shrank = std::make_unique<std::atomic<bool>>(false);
};

// Part of a regular file mapped in place for reading, which spares the copy a read makes. A file
// may shrink while mapped, and reading a page it no longer holds raises SIGBUS: the pages from
// there to the mapping's end then read as zeros instead, and the file's shrank() tells it, so
// the program goes on and the reader can read the file again the ordinary way. Sequential
// read-ahead is asked for.
class MappedBytes
{
public:
    // Bytes [offset, offset + length) of file. Throws FsError when the system refuses.
    MappedBytes(InputFile& file, std::uint64_t offset, std::size_t length);
    ~MappedBytes();
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    const char* data() const { return m_data; } // the byte at offset
    std::size_t size() const { return m_length; }

private:
    void* m_base = nullptr;
    std::size_t m_mapLength = 0;
    const char* m_data = nullptr;
    std::size_t m_length = 0;
    std::size_t m_slot = 0;
};

// Every byte of a file (for small files such as list files).
std::string readWholeFile(const std::string& path);

// Asks the system to start reading the first `bytes` of a regular file into its cache, without
// waiting for them, for a reader that will open it soon. Anything else (missing, a folder, a
// FIFO, a device) is left alone, and nothing is reported.
void readAhead(const std::string& path, std::uint64_t bytes);

// Opens a path of any length, as ::open does (flags and mode as there): a path too long for one
// call is followed in parts, each from the folder the part before reached. Returns the
// descriptor, or -1 with errno set.
int openPath(const std::string& path, int flags, mode_t mode = 0);

// The direct subfolders and files of a folder, bare names as bytes, in the listing's own order.
// "." and ".." are left out. A link to a folder counts as a folder. Listing needs both read and
// search permission, since the names of a folder that cannot be searched lead nowhere. Throws
// FsError.
struct FolderContents
{
    std::vector<std::string> folders;
    std::vector<std::string> files;
};
FolderContents listFolder(const std::string& path);
// The same for a folder already open (by any handle, O_PATH included), so that a walk reaches
// each folder from its parent's handle.
FolderContents listFolder(int folderFd);

// A file without any write permission bit is read-only for everybody, root included, as a
// read-only attribute would make it.
bool isReadOnlyFile(const struct stat& st);

// Where written results go, written as they come and put in place at commit().
//
// A new name or an existing regular file is written into a temporary file beside it, which
// replaces it only at commit(); until then, and after any failure or cancel(), an existing file
// is byte for byte as it was. A replaced file keeps its mode, owner and group as far as the user
// may set them. A symbolic link is followed to the file it points to, which is replaced; the
// link stays. A FIFO, device or socket is opened and written directly, as a shell's ">" would,
// and never replaced. A target without any write permission bit is refused, root included.
// Every failure throws FsError with the system's reason and leaves the object closed.
class OutputFile
{
public:
    struct Options
    {
        // A FIFO without a reader fails at open() with ENXIO instead of waiting for one.
        bool failWithoutReader = false;
        // When set, a FIFO or device is written without blocking: while its reader is behind,
        // this is called between short waits; returning false gives up with EAGAIN.
        std::function<bool()> whileWaiting;
    };

    OutputFile() = default;
    ~OutputFile(); // cancels
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // path is bytes, as the file system names the file. Throws FsError.
    void open(const std::string& path, Options options);
    void open(const std::string& path) { open(path, Options()); }
    // Bytes are gathered and written in blocks. Throws FsError.
    void write(std::string_view bytes);
    // Writes what is gathered, syncs and renames the temporary file over the target (or closes
    // the FIFO or device). Throws FsError.
    void commit();
    // Drops the temporary file; a FIFO or device keeps what it was already given.
    void cancel() noexcept;

    bool isOpen() const { return m_fd >= 0; }
    // True when the target is replaced at commit(), false when it is written directly.
    bool replaces() const { return !m_temp.empty(); }
    // True when written directly into a terminal (-o /dev/tty), whose reader is a person.
    bool isTerminal() const;

private:
    void openTarget(const std::string& path);
    void flush();
    void writeOut(const char* data, std::size_t size);
    [[noreturn]] void fail(int code);

    int m_fd = -1;
    std::string m_target; // the file the temporary one replaces
    std::string m_temp;   // empty when writing directly
    std::string m_buffer;
    Options m_options;
};

} // namespace tallyfold
