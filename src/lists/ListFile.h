#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <string_view>

namespace tallyfold {

class ListModel;
class Platform;

// Cuts the bytes of a list file into entries as they arrive. A line ends at CR, at CR LF or at
// the end of the file; a line that holds LF is then cut at every LF, so an LF-only file ending
// in LF gives a last empty entry. Bytes are decoded from 1252.
class ListFileSplitter
{
public:
    // Appends the entries completed by these bytes to out.
    void feed(std::string_view bytes, QStringList& out);
    // Appends the last line when the file does not end with a line end.
    void finish(QStringList& out);

private:
    void endLine(QStringList& out);

    std::string m_line;
    bool m_afterCr = false; // the previous byte ended a line with CR; an LF now belongs to it
};

// Every entry of a whole list file's bytes.
QStringList SplitListFile(std::string_view bytes);

// Reads the list file at path and hands its entries to addRows in file order, a batch at a
// time, so a failure part-way keeps what was read before it. Throws FsError when the file
// cannot be opened or read.
void ReadListFile(const QString& path, const std::function<void(const QStringList&)>& addRows);

// Appends the entries of the list file at path to list. A missing file shows "File not found"
// and adds nothing; other failures pass to the caller with the rows read so far kept.
void LoadListFile(ListModel& list, const QString& path, Platform& platform);

} // namespace tallyfold
