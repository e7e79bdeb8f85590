#pragma once

#include "components/ListModel.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tallyfold {

class Platform;

// Called now and then during a long pass so that the window stays responsive.
using Yield = std::function<void()>;

// Rows between two yields: often enough to repaint, rare enough not to cost time.
inline constexpr int kRowsPerYield = 4096;

// Column-aligned text: every field is its text, spaces up to the column's width and one tab;
// every line, the last one included, ends with CR LF. Lengths count UTF-16 code units.

// The width of every column: the longest cell of all rows, ticked or not; the header texts count
// only when countHeaders is set (the file has a header line, the clipboard text has none).
std::vector<int> columnWidths(const RowTable& rows, bool countHeaders);

// Appends one field. A text longer than its width (a list changed under a running routine) gets
// its tab but no spaces.
void appendField(QString& line, const QString& text, int width);

// Appends the header line.
void appendHeaderLine(QString& text, const RowTable& rows, const std::vector<int>& widths);

// Appends the line of one row (from 0), whether ticked or not.
void appendRowLine(QString& text, const RowTable& rows, int row, const std::vector<int>& widths);

// The most characters of aligned text held at once (512 MiB in memory): every row is padded to
// the longest, so one very long name among millions of rows would need gigabytes.
inline constexpr qsizetype kMaxAlignedTextLength = qsizetype(256) << 20;

// The lines of the ticked rows in list order, preceded by the header line when withHeaderLine
// is set. Widths count the headers exactly when the header line is written. A text longer than
// kMaxAlignedTextLength is refused (Failure, saying so) before any of it is built.
QString alignedText(const RowTable& rows, bool withHeaderLine, const Yield& yield = {});

// Puts the ticked rows on the clipboard without a header line. An empty list or no ticked row
// gives no text, and the clipboard keeps what it held.
void CopyListviewToClipboard(const RowTable& rows, Platform& platform, const Yield& yield = {});

} // namespace tallyfold
