#include "lists/LineList.h"

#include "components/FileSystem.h"

#include <algorithm>

namespace tallyfold {

void LineListSplitter::endLine(std::vector<std::string>& out)
{
    if (m_line.empty() && !m_keepEmpty) {
        ++m_skipped;
        return;
    }
    if (m_entries >= m_limits.entries)
        throw tooManyEntries(m_limits);
    out.push_back(std::move(m_line));
    ++m_entries;
    m_line.clear();
}

void LineListSplitter::feed(std::string_view bytes, std::vector<std::string>& out)
{
    // Bytes past the list's limit are not looked at: the line they would end is not whole.
    const std::uint64_t room = m_limits.fileBytes - std::min(m_bytes, m_limits.fileBytes);
    const bool overFile = bytes.size() > room;
    if (overFile)
        bytes = bytes.substr(0, std::size_t(room));
    m_bytes += bytes.size();
    while (!bytes.empty()) {
        if (m_afterCr) {
            m_afterCr = false;
            if (bytes.front() == '\n') {
                bytes.remove_prefix(1); // the LF of a CR LF line end
                continue;
            }
        }
        // The line's bytes up to its end are taken at once.
        const std::size_t end = std::min(bytes.find_first_of("\r\n"), bytes.size());
        if (m_line.size() + end > m_limits.entryBytes)
            throw entryTooLong(m_limits);
        m_line.append(bytes.substr(0, end));
        if (end == bytes.size())
            break;
        m_afterCr = bytes[end] == '\r';
        endLine(out);
        bytes.remove_prefix(end + 1);
    }
    if (overFile)
        throw listTooLarge(m_limits);
}

void LineListSplitter::finish(std::vector<std::string>& out)
{
    // Only a last line without its line end is still open; an empty one there is no line at all.
    if (!m_line.empty())
        endLine(out);
    m_afterCr = false;
}

LineList splitLineList(std::string_view bytes, bool keepEmpty)
{
    LineList list;
    LineListSplitter splitter(keepEmpty);
    splitter.feed(bytes, list.entries);
    splitter.finish(list.entries);
    list.skippedEmpty = splitter.skippedEmpty();
    return list;
}

LineList readLineList(InputFile& file, bool keepEmpty)
{
    LineList list;
    LineListSplitter splitter(keepEmpty);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const std::size_t got = file.read(buffer.data(), buffer.size());
        if (got == 0)
            break;
        splitter.feed(std::string_view(buffer.data(), got), list.entries);
    }
    splitter.finish(list.entries);
    list.skippedEmpty = splitter.skippedEmpty();
    return list;
}

} // namespace tallyfold
