#pragma once

#include "common/Failure.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tallyfold {

class ListModel;
class Platform;

// What one list file may hold. Reading stops at the first limit passed, so neither an endless
// source (/dev/zero) nor one huge entry can take the memory; a million ordinary entries load.
struct ListFileLimits
{
    std::size_t entryBytes = std::size_t(1) << 20;     // one entry: 1 MiB
    std::uint64_t fileBytes = std::uint64_t(64) << 20; // the file, line ends included: 64 MiB
    std::size_t entries = 4'000'000;
};

// A list file beyond one of its limits; the description names the limit.
class ListFileTooLarge : public Failure
{
public:
    using Failure::Failure;
};

// The refusal of a list past each limit, in the words every list reader uses.
ListFileTooLarge entryTooLong(const ListFileLimits& limits);
ListFileTooLarge tooManyEntries(const ListFileLimits& limits);
ListFileTooLarge listTooLarge(const ListFileLimits& limits);

// Cuts the bytes of a list file into entries as they arrive. A line ends at CR, at CR LF or at
// the end of the file; a line that holds LF is then cut at every LF, so an LF-only file ending
// in LF gives a last empty entry. Bytes are decoded from 1252.
class ListFileSplitter
{
public:
    explicit ListFileSplitter(const ListFileLimits& limits = {}) : m_limits(limits) {}
    // Appends the entries completed by these bytes to out. Throws ListFileTooLarge past a limit,
    // with the entries completed before it appended.
    void feed(std::string_view bytes, QStringList& out);
    // Appends the last line when the file does not end with a line end.
    void finish(QStringList& out);

private:
    void endEntry(QStringList& out);

    ListFileLimits m_limits;
    std::string m_entry;    // the bytes since the last CR or LF
    bool m_inLine = false;  // some byte since the last line end (an LF included)
    bool m_afterCr = false; // the previous byte ended a line with CR; an LF now belongs to it
    std::uint64_t m_bytes = 0;
    std::size_t m_entries = 0;
};

// Every entry of a whole list file's bytes.
QStringList splitListFile(std::string_view bytes);

// The entries of a text by the same rule (text dropped on the entry list): no limits, no decoding.
QStringList splitListText(const QString& text);

// Reads the list file at path and hands its entries to addRows in file order, a batch at a
// time, so a failure part-way keeps what was read before it. Throws FsError when the file
// cannot be opened or read, ListFileTooLarge past a limit.
void readListFile(const QString& path, const std::function<void(const QStringList&)>& addRows);

// How a list file's entries reach the rows: readListFile itself, or a caller's wrapper that runs
// it elsewhere and hands the batches back in order (the window reads off its own thread, so that
// a file whose open or read blocks cannot freeze it).
using ListFileReader =
    std::function<void(const QString& path, const std::function<void(const QStringList&)>& addRows)>;

// Appends the entries of the list file at path to list. A missing file shows "File not found"
// and adds nothing; other failures pass to the caller with the rows read so far kept (a limit
// passed as a Failure whose description starts with the file's name).
void LoadListFile(ListModel& list, const QString& path, Platform& platform,
                  const ListFileReader& read = readListFile);

} // namespace tallyfold
