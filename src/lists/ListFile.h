#pragma once

#include "common/Failure.h"
#include "counting/MatchOptions.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// UTF-16 written as UTF-8 as its bytes arrive: a unit or a surrogate pair cut by a block's end
// waits for the next block; a lone surrogate and an odd last byte become U+FFFD.
class Utf16ToUtf8
{
public:
    explicit Utf16ToUtf8(bool littleEndian = true) : m_little(littleEndian) {}
    void append(std::string_view bytes, std::string& out);
    void finish(std::string& out);

private:
    void put(char16_t unit, std::string& out);

    bool m_little;
    std::string m_unit;  // a unit cut by a block's end
    char16_t m_high = 0; // a high surrogate waiting for its pair
};

// The entries of a list cut as bytes (tallyfold-count's -f), decoded as the counting reads files:
// Windows-1252; UTF-8 (a mark before the first left out); Automatic: after a UTF-8 mark, or when
// every entry is valid UTF-8, UTF-8, else Windows-1252.
QStringList decodeListEntries(const std::vector<std::string>& entries, TextEncoding encoding);

// Cuts the bytes of a list file into entries as they arrive. A line ends at CR, at CR LF or at
// the end of the file; a line that holds LF is then cut at every LF, so an LF-only file ending
// in LF gives a last empty entry. Bytes are decoded as the counting reads files: Windows-1252;
// UTF-8 (a leading UTF-8 mark left out); or Automatic: a mark decides (UTF-8, UTF-16 LE or BE),
// else UTF-8 when every byte is valid UTF-8, else Windows-1252. Automatic holds back the entries
// after the first byte outside ASCII until a byte that is not UTF-8 or the end decides.
class ListFileSplitter
{
public:
    explicit ListFileSplitter(const ListFileLimits& limits = {},
                              TextEncoding encoding = TextEncoding::Windows1252)
        : m_limits(limits), m_encoding(encoding)
    {
    }
    // Appends the entries completed by these bytes to out. Throws ListFileTooLarge past a limit,
    // with the entries completed before it appended.
    void feed(std::string_view bytes, QStringList& out);
    // Appends the last line when the file does not end with a line end.
    void finish(QStringList& out);
    // Appends the entries held back, decided on the bytes seen so far (after a failure part-way).
    void settle(QStringList& out);

private:
    enum class Code { Undecided, Cp1252, Utf8, Utf16 };

    void start(std::string_view head);
    void route(std::string_view bytes, QStringList& out);
    void split(std::string_view bytes, QStringList& out);
    void fromUtf16(std::string_view bytes, QStringList& out, bool atEnd);
    void endEntry(QStringList& out);
    void release(QStringList& out, Code code);

    ListFileLimits m_limits;
    TextEncoding m_encoding;
    Code m_code = Code::Undecided;
    bool m_started = false;          // the mark, if any, is behind us
    std::string m_head;              // the first bytes, until a mark can be told
    Utf16ToUtf8 m_utf16;             // UTF-16 text goes on as UTF-8
    std::vector<std::string> m_held; // Automatic: entries that wait for the decision
    std::string m_entry;             // the bytes since the last CR or LF
    bool m_inLine = false;           // some byte since the last line end (an LF included)
    bool m_afterCr = false;          // the previous byte ended a line with CR; an LF now belongs to it
    std::uint64_t m_bytes = 0;
    std::size_t m_entries = 0;
};

// Every entry of a whole list file's bytes.
QStringList splitListFile(std::string_view bytes, TextEncoding encoding = TextEncoding::Windows1252);

// The entries of a text by the same rule (text dropped on the entry list): no limits, no decoding.
QStringList splitListText(const QString& text);

// Reads the list file at path and hands its entries to addRows in file order, a batch at a
// time, so a failure part-way keeps what was read before it. Throws FsError when the file
// cannot be opened or read, ListFileTooLarge past a limit.
void readListFile(const QString& path, const std::function<void(const QStringList&)>& addRows,
                  TextEncoding encoding = TextEncoding::Windows1252);

// How a list file's entries reach the rows: readListFile itself, or a caller's wrapper that runs
// it elsewhere and hands the batches back in order (the window reads off its own thread, so that
// a file whose open or read blocks cannot freeze it).
using ListFileReader =
    std::function<void(const QString& path, const std::function<void(const QStringList&)>& addRows)>;

// readListFile with the given encoding, as a ListFileReader.
ListFileReader listFileReader(TextEncoding encoding);

// Appends the entries of the list file at path to list. A missing file shows "File not found"
// and adds nothing; other failures pass to the caller with the rows read so far kept (a limit
// passed as a Failure whose description starts with the file's name).
void LoadListFile(ListModel& list, const QString& path, Platform& platform,
                  const ListFileReader& read = listFileReader(TextEncoding::Windows1252));

} // namespace tallyfold
