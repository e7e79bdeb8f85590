#include "lists/ListFile.h"

#include "common/AppTitle.h"
#include "common/Codec1252.h"
#include "common/Paths.h"
#include "components/FileSystem.h"
#include "components/ListModel.h"
#include "counting/Unicode.h"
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

bool isAscii(std::string_view bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
}

bool isUtf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c = 0;
        const int len = text::decodeUtf8(p + i, bytes.size() - i, c);
        if (len <= 0)
            return false;
        i += std::size_t(len);
    }
    return true;
}

// A proper beginning of a byte-order mark: more bytes are needed to tell.
bool beginsMark(std::string_view head)
{
    for (const std::string_view mark : {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"})
        if (head.size() < mark.size() && mark.starts_with(head))
            return true;
    return false;
}

void appendUtf8(std::string& out, char32_t c)
{
    text::appendUtf8(out, c);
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

void ListFileSplitter::start(std::string_view head)
{
    m_started = true;
    std::size_t mark = 0;
    switch (m_encoding) {
    case TextEncoding::Windows1252:
        m_code = Code::Cp1252;
        break;
    case TextEncoding::Utf8:
        m_code = Code::Utf8;
        if (text::byteOrderMark(head) == text::ByteOrderMark::Utf8)
            mark = 3;
        break;
    case TextEncoding::Automatic:
        switch (text::byteOrderMark(head)) {
        case text::ByteOrderMark::Utf8:
            m_code = Code::Utf8;
            break;
        case text::ByteOrderMark::Utf16LE:
            m_code = Code::Utf16;
            m_utf16 = Utf16ToUtf8(true);
            break;
        case text::ByteOrderMark::Utf16BE:
            m_code = Code::Utf16;
            m_utf16 = Utf16ToUtf8(false);
            break;
        case text::ByteOrderMark::None:
            m_code = Code::Undecided;
            break;
        }
        mark = text::byteOrderMarkLength(text::byteOrderMark(head));
        break;
    }
    m_head.erase(0, mark);
}

void ListFileSplitter::release(QStringList& out, Code code)
{
    for (const std::string& entry : m_held)
        out.append(code == Code::Cp1252 ? decode1252(entry) : QString::fromUtf8(entry));
    m_held.clear();
    m_code = code;
}

void ListFileSplitter::settle(QStringList& out)
{
    if (m_code == Code::Undecided)
        release(out, Code::Utf8); // every byte so far was valid UTF-8
}

void ListFileSplitter::endEntry(QStringList& out)
{
    if (m_entries >= m_limits.entries)
        throw tooManyEntries(m_limits);
    switch (m_code) {
    case Code::Cp1252:
        out.append(decode1252(m_entry));
        break;
    case Code::Undecided:
        // ASCII reads alike both ways; from the first other byte on, entries wait for the decision.
        if (m_held.empty() && isAscii(m_entry)) {
            out.append(QString::fromLatin1(m_entry.data(), qsizetype(m_entry.size())));
        } else if (isUtf8(m_entry)) {
            m_held.push_back(m_entry);
        } else {
            release(out, Code::Cp1252);
            out.append(decode1252(m_entry));
        }
        break;
    default:
        out.append(QString::fromUtf8(m_entry.data(), qsizetype(m_entry.size())));
        break;
    }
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
    if (!m_started) {
        // The first bytes may be a byte-order mark, which decides how the rest is read.
        if (m_encoding == TextEncoding::Windows1252) {
            start({});
        } else {
            m_head.append(bytes);
            bytes = {};
            if (!beginsMark(m_head)) {
                start(m_head);
                const std::string rest = std::move(m_head);
                m_head.clear();
                route(rest, out);
            }
        }
    }
    route(bytes, out);
    if (overFile)
        throw listTooLarge(m_limits);
}

void ListFileSplitter::route(std::string_view bytes, QStringList& out)
{
    if (bytes.empty())
        return;
    if (m_code == Code::Utf16)
        fromUtf16(bytes, out, false);
    else
        split(bytes, out);
}

void Utf16ToUtf8::put(char16_t u, std::string& out)
{
    if (m_high) {
        const char16_t high = m_high;
        m_high = 0;
        if (u >= 0xDC00 && u <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((char32_t(high) - 0xD800) << 10) + (u - 0xDC00));
            return;
        }
        appendUtf8(out, 0xFFFD);
    }
    if (u >= 0xD800 && u <= 0xDBFF)
        m_high = u;
    else
        appendUtf8(out, u >= 0xDC00 && u <= 0xDFFF ? 0xFFFD : u);
}

void Utf16ToUtf8::append(std::string_view bytes, std::string& out)
{
    for (const char byte : bytes) {
        m_unit.push_back(byte);
        if (m_unit.size() < 2)
            continue;
        const auto a = static_cast<unsigned char>(m_unit[0]), b = static_cast<unsigned char>(m_unit[1]);
        put(char16_t(m_little ? a | b << 8 : a << 8 | b), out);
        m_unit.clear();
    }
}

void Utf16ToUtf8::finish(std::string& out)
{
    if (m_high)
        appendUtf8(out, 0xFFFD); // a lone high surrogate
    if (!m_unit.empty())
        appendUtf8(out, 0xFFFD); // an odd last byte
    m_high = 0;
    m_unit.clear();
}

// UTF-16 goes on as UTF-8, so that lines are cut where the same characters are.
void ListFileSplitter::fromUtf16(std::string_view bytes, QStringList& out, bool atEnd)
{
    std::string utf8;
    utf8.reserve(bytes.size() + 8);
    m_utf16.append(bytes, utf8);
    if (atEnd)
        m_utf16.finish(utf8);
    split(utf8, out);
}

QStringList decodeListEntries(const std::vector<std::string>& entries, TextEncoding encoding)
{
    QStringList out;
    out.reserve(qsizetype(entries.size()));
    bool utf8 = encoding == TextEncoding::Utf8;
    std::size_t mark = 0;
    if (encoding != TextEncoding::Windows1252 && !entries.empty() &&
        text::byteOrderMark(entries.front()) == text::ByteOrderMark::Utf8) {
        utf8 = true;
        mark = 3;
    } else if (encoding == TextEncoding::Automatic) {
        utf8 = std::all_of(entries.begin(), entries.end(), [](const std::string& e) { return isUtf8(e); });
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string_view e = std::string_view(entries[i]).substr(i == 0 ? mark : 0);
        out.append(utf8 ? QString::fromUtf8(e.data(), qsizetype(e.size())) : decode1252(e));
    }
    return out;
}

void ListFileSplitter::split(std::string_view bytes, QStringList& out)
{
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
}

void ListFileSplitter::finish(QStringList& out)
{
    if (!m_started) {
        start(m_head);
        const std::string rest = std::move(m_head);
        m_head.clear();
        route(rest, out);
    }
    if (m_code == Code::Utf16)
        fromUtf16({}, out, true);
    if (lastLineOpen(m_inLine, m_afterCr))
        endEntry(out);
    settle(out);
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

QStringList splitListFile(std::string_view bytes, TextEncoding encoding)
{
    QStringList entries;
    ListFileSplitter splitter({}, encoding);
    splitter.feed(bytes, entries);
    splitter.finish(entries);
    return entries;
}

void readListFile(const QString& path, const std::function<void(const QStringList&)>& addRows,
                  TextEncoding encoding)
{
    InputFile file(encodePath(path).toStdString());
    ListFileSplitter splitter({}, encoding);
    std::vector<char> buffer(1 << 16);
    QStringList entries;
    for (;;) {
        // Entries are handed on after every block, so a failed read keeps those before it.
        std::size_t got = 0;
        try {
            got = file.read(buffer.data(), buffer.size());
            if (got > 0)
                splitter.feed(std::string_view(buffer.data(), got), entries);
            else
                splitter.finish(entries);
        } catch (...) {
            // Those before the limit or the failure are kept, as for any failure part-way.
            splitter.settle(entries);
            if (!entries.isEmpty())
                addRows(entries);
            throw;
        }
        if (!entries.isEmpty()) {
            addRows(entries);
            entries.clear();
        }
        if (got == 0)
            return;
    }
}

ListFileReader listFileReader(TextEncoding encoding)
{
    return [encoding](const QString& path, const std::function<void(const QStringList&)>& addRows) {
        readListFile(path, addRows, encoding);
    };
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
