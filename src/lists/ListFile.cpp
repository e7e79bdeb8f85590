#include "lists/ListFile.h"

#include "common/AppTitle.h"
#include "common/Codec1252.h"
#include "common/Paths.h"
#include "components/FileSystem.h"
#include "components/ListModel.h"
#include "platform/Platform.h"

#include <QFile>

#include <vector>

namespace tallyfold {

void ListFileSplitter::endLine(QStringList& out)
{
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = m_line.find('\n', start);
        if (lf == std::string::npos)
            break;
        out.append(decode1252(std::string_view(m_line).substr(start, lf - start)));
        start = lf + 1;
    }
    out.append(decode1252(std::string_view(m_line).substr(start)));
    m_line.clear();
}

void ListFileSplitter::feed(std::string_view bytes, QStringList& out)
{
    for (const char byte : bytes) {
        if (m_afterCr) {
            m_afterCr = false;
            if (byte == '\n')
                continue; // the LF of a CR LF line end
        }
        if (byte == '\r') {
            endLine(out);
            m_afterCr = true;
        } else {
            m_line.push_back(byte);
        }
    }
}

void ListFileSplitter::finish(QStringList& out)
{
    // After a line end there is no further line; any other bytes form the last line.
    if (!m_line.empty())
        endLine(out);
    m_afterCr = false;
}

QStringList SplitListFile(std::string_view bytes)
{
    QStringList entries;
    ListFileSplitter splitter;
    splitter.feed(bytes, entries);
    splitter.finish(entries);
    return entries;
}

void ReadListFile(const QString& path, const std::function<void(const QStringList&)>& addRows)
{
    InputFile file(QFile::encodeName(path).toStdString());
    ListFileSplitter splitter;
    std::vector<char> buffer(1 << 16);
    QStringList entries;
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
    if (!entries.isEmpty())
        addRows(entries);
}

void LoadListFile(ListModel& list, const QString& path, Platform& platform)
{
    if (!FileExists(path)) {
        platform.showMessage(QStringLiteral("File not found"), ApplicationTitle());
        return;
    }
    ReadListFile(path, [&](const QStringList& entries) { list.addRows(entries); });
}

} // namespace tallyfold
