#include "lists/ListFile.h"

#include "common/AppTitle.h"
#include "common/Codec1252.h"
#include "common/Paths.h"
#include "components/FileSystem.h"
#include "components/ListModel.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <vector>

namespace tallyfold {

namespace {

QString sizeText(std::uint64_t bytes)
{
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString limitText(const char* text, const QString& limit)
{
    return QCoreApplication::translate("tallyfold::ListFile", text).arg(limit);
}

enum class LineStep { Keep, EndEntry, Skip };

// The list-file rule, one character at a time, for bytes and for text alike: a line ends at CR,
// at CR LF or at the end; a line that holds LF is then cut at every LF. Cutting at each LF as it
// comes, rather than at the line's end, gives the same entries and holds one entry at a time.
template <class Char> LineStep lineStep(Char c, bool& inLine, bool& afterCr)
{
    if (afterCr) {
        afterCr = false;
        if (c == Char('\n'))
            return LineStep::Skip; // the LF of a CR LF line end
    }
    if (c == Char('\r')) {
        inLine = false;
        afterCr = true;
        return LineStep::EndEntry;
    }
    // A line goes on after its LF, even when nothing follows.
    inLine = true;
    return c == Char('\n') ? LineStep::EndEntry : LineStep::Keep;
}

// At the end: after a line end there is no further line; any other characters form the last one.
bool lastLineOpen(bool& inLine, bool& afterCr)
{
    const bool open = inLine;
    inLine = false;
    afterCr = false;
    return open;
}

} // namespace

ListFileTooLarge entryTooLong(const ListFileLimits& limits)
{
    return ListFileTooLarge(
        limitText("an entry is longer than %1, the limit for one entry", sizeText(limits.entryBytes)));
}

ListFileTooLarge tooManyEntries(const ListFileLimits& limits)
{
    return ListFileTooLarge(limitText("the list has more than %1 entries, the limit for one list file",
                                      QLocale(QLocale::English).toString(qulonglong(limits.entries))));
}

ListFileTooLarge listTooLarge(const ListFileLimits& limits)
{
    return ListFileTooLarge(
        limitText("the list is larger than %1, the limit for one list file", sizeText(limits.fileBytes)));
}

void ListFileSplitter::endEntry(QStringList& out)
{
    if (m_entries >= m_limits.entries)
        throw tooManyEntries(m_limits);
    out.append(decode1252(m_entry));
    ++m_entries;
    m_entry.clear();
}

void ListFileSplitter::feed(std::string_view bytes, QStringList& out)
{
    // Bytes past the file's limit are not looked at: the entry they would end is not whole.
    const std::uint64_t room = m_limits.fileBytes - std::min(m_bytes, m_limits.fileBytes);
    const bool overFile = bytes.size() > room;
    if (overFile)
        bytes = bytes.substr(0, std::size_t(room));
    m_bytes += bytes.size();
    for (const char byte : bytes) {
        switch (lineStep(byte, m_inLine, m_afterCr)) {
        case LineStep::Skip:
            break;
        case LineStep::EndEntry:
            endEntry(out);
            break;
        case LineStep::Keep:
            if (m_entry.size() >= m_limits.entryBytes)
                throw entryTooLong(m_limits);
            m_entry.push_back(byte);
            break;
        }
    }
    if (overFile)
        throw listTooLarge(m_limits);
}

void ListFileSplitter::finish(QStringList& out)
{
    if (lastLineOpen(m_inLine, m_afterCr))
        endEntry(out);
}

QStringList splitListText(const QString& text)
{
    QStringList entries;
    QString entry;
    bool inLine = false, afterCr = false;
    for (const QChar c : text) {
        switch (lineStep(c.unicode(), inLine, afterCr)) {
        case LineStep::Skip:
            break;
        case LineStep::EndEntry:
            entries.append(entry);
            entry.clear();
            break;
        case LineStep::Keep:
            entry.append(c);
            break;
        }
    }
    if (lastLineOpen(inLine, afterCr))
        entries.append(entry);
    return entries;
}

QStringList splitListFile(std::string_view bytes)
{
    QStringList entries;
    ListFileSplitter splitter;
    splitter.feed(bytes, entries);
    splitter.finish(entries);
    return entries;
}

void readListFile(const QString& path, const std::function<void(const QStringList&)>& addRows)
{
    InputFile file(encodePath(path).toStdString());
    ListFileSplitter splitter;
    std::vector<char> buffer(1 << 16);
    QStringList entries;
    try {
        for (;;) {
            // Entries are handed on after every block, so a failed read keeps those before it.
            const std::size_t got = file.read(buffer.data(), buffer.size());
            if (got == 0)
                break;
            splitter.feed(std::string_view(buffer.data(), got), entries);
            if (!entries.isEmpty()) {
                addRows(entries);
                entries.clear();
            }
        }
        splitter.finish(entries);
    } catch (const ListFileTooLarge&) {
        // Those before the limit are kept, as for any failure part-way.
        if (!entries.isEmpty())
            addRows(entries);
        throw;
    }
    if (!entries.isEmpty())
        addRows(entries);
}

void LoadListFile(ListModel& list, const QString& path, Platform& platform, const ListFileReader& read)
{
    if (!FileExists(path)) {
        platform.showMessage(QStringLiteral("File not found"), applicationTitle());
        return;
    }
    try {
        read(path, [&](const QStringList& entries) { list.addRows(entries); });
    } catch (const ListFileTooLarge& e) {
        // The report names the statement, not the file: say which one was refused.
        throw Failure(pathForDisplay(path) + QStringLiteral(": ") + e.description());
    }
}

} // namespace tallyfold
