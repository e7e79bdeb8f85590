#include "output/ColumnText.h"

#include "platform/Platform.h"

#include <algorithm>

namespace tallyfold {

std::vector<int> columnWidths(const RowTable& rows, bool countHeaders)
{
    std::vector<int> widths(size_t(rows.columnCount()), 0);
    for (int k = 0; k < rows.columnCount(); ++k) {
        int& width = widths[size_t(k)];
        if (countHeaders)
            width = int(rows.headers[k].size());
        for (int r = 0; r < rows.rowCount(); ++r)
            width = std::max(width, int(rows.cell(r, k).size()));
    }
    return widths;
}

void appendField(QString& line, const QString& text, int width)
{
    line += text;
    if (width > text.size())
        line += QString(width - text.size(), QLatin1Char(' '));
    line += QLatin1Char('\t');
}

void appendHeaderLine(QString& text, const RowTable& rows, const std::vector<int>& widths)
{
    for (int k = 0; k < rows.columnCount(); ++k)
        appendField(text, rows.headers[k], widths[size_t(k)]);
    text += QLatin1String("\r\n");
}

void appendRowLine(QString& text, const RowTable& rows, int row, const std::vector<int>& widths)
{
    for (int k = 0; k < rows.columnCount(); ++k)
        appendField(text, rows.cell(row, k), widths[size_t(k)]);
    text += QLatin1String("\r\n");
}

QString alignedText(const RowTable& rows, bool withHeaderLine, const Yield& yield)
{
    const std::vector<int> widths = columnWidths(rows, withHeaderLine);
    QString text;
    if (withHeaderLine)
        appendHeaderLine(text, rows, widths);
    for (int r = 0; r < rows.rowCount(); ++r) {
        if (yield && r % kRowsPerYield == 0)
            yield();
        if (rows.ticks[size_t(r)])
            appendRowLine(text, rows, r, widths);
    }
    return text;
}

void CopyListviewToClipboard(const RowTable& rows, Platform& platform, const Yield& yield)
{
    const QString text = alignedText(rows, false, yield);
    if (!text.isEmpty())
        platform.setClipboardText(text);
}

} // namespace tallyfold
