#pragma once

#include "lists/ListFile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallyfold {

class InputFile;

// Cuts a list of entries the way grep -f and sort read lines, for tallyfold-count -f: one entry
// per line; a line ends at LF, CR LF or a lone CR; the line end after the last line makes no
// entry. An empty line gives the empty entry only with keepEmpty; otherwise it is skipped and
// counted. Entries stay bytes, for the caller to decode. The window's list files keep
// ListFileSplitter's rule; both share ListFileLimits.
class LineListSplitter
{
public:
    explicit LineListSplitter(bool keepEmpty, const ListFileLimits& limits = {})
        : m_keepEmpty(keepEmpty), m_limits(limits)
    {
    }
    // Appends the entries completed by these bytes to out. Throws ListFileTooLarge past a limit.
    void feed(std::string_view bytes, std::vector<std::string>& out);
    // Appends the last line when the list does not end with a line end.
    void finish(std::vector<std::string>& out);
    // The empty lines left out so far.
    std::size_t skippedEmpty() const { return m_skipped; }

private:
    void endLine(std::vector<std::string>& out);

    bool m_keepEmpty;
    ListFileLimits m_limits;
    std::string m_line;
    bool m_afterCr = false; // the previous byte ended a line with CR; an LF now belongs to it
    std::uint64_t m_bytes = 0;
    std::size_t m_entries = 0;
    std::size_t m_skipped = 0;
};

struct LineList
{
    std::vector<std::string> entries;
    std::size_t skippedEmpty = 0;
};

// Every entry of a whole list's bytes.
LineList splitLineList(std::string_view bytes, bool keepEmpty);
// Every entry of what file holds from where it stands to its end. Throws FsError when it cannot
// be read, ListFileTooLarge past a limit (reading stops there, so an endless source ends too).
LineList readLineList(InputFile& file, bool keepEmpty);

} // namespace tallyfold
