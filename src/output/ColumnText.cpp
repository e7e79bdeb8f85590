/*
 * Turns the ticked rows of a list into column-aligned text. columnWidths fixes each column's width
 * once. alignedText then sums the exact length of every line it will write, so it can refuse an
 * oversized result and reserve the buffer a single time before appending the header line and the
 * ticked rows. CopyListviewToClipboard uses it without a header line and hands the text to the
 * platform clipboard.
 */
#include "output/ColumnText.h"

#include "common/Failure.h"
#include "platform/Platform.h"

#include <QCoreApplication>

#include <algorithm>
#include <numeric>

namespace tallyfold {

namespace {

// Row -1 stands for the header line. Each field counts the larger of its text and its width, plus
// one tab, and the line adds 2 for CR LF. With widths {3, 5} and cells "ab" and "toolong1", the
// length is 3+1 + 8+1 + 2 = 15, which is what appendField writes. This must stay in step with
// appendField, or the reserve and the limit check go wrong.
qsizetype lineLength(const RowTable& rows, int row, const std::vector<int>& widths)
{
    qsizetype length = 2; // CR LF
    for (int k = 0; k < rows.columnCount(); ++k) {
        const qsizetype text = row < 0 ? rows.headers[k].size() : rows.cell(row, k).size();
        length += std::max<qsizetype>(text, widths[size_t(k)]) + 1;
    }
    return length;
}

} // namespace

std::vector<int> columnWidths(const RowTable& rows, bool countHeaders)
{
    // With no rows, a column's width is 0, or its header's length when countHeaders is set.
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
    // A text longer than its width gets no padding; the unguarded subtraction would otherwise be
    // negative.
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
    qsizetype length = withHeaderLine ? lineLength(rows, -1, widths) : 0;
    int ticked = 0;
    // Only ticked rows are counted, the same test the writing loop uses, so the reserved size
    // equals the final length.
    for (int r = 0; r < rows.rowCount(); ++r) {
        if (rows.ticks[size_t(r)]) {
            length += lineLength(rows, r, widths);
            ++ticked;
        }
    }
    if (length > kMaxAlignedTextLength)
        throw Failure(
            QCoreApplication::translate("tallyfold::ColumnText",
                                        "The %n ticked row(s), each padded to the longest one (%1 "
                                        "characters), make %2 million characters of text: more than "
                                        "the %3 million that can be held. Untick some rows, or remove "
                                        "the rows with the longest texts.",
                                        nullptr, ticked)
                .arg(std::accumulate(widths.begin(), widths.end(), qsizetype(0)))
                .arg(length / 1'000'000)
                .arg(kMaxAlignedTextLength / 1'000'000));
    QString text;
    text.reserve(length);
    if (withHeaderLine)
        appendHeaderLine(text, rows, widths);
    for (int r = 0; r < rows.rowCount(); ++r) {
        // The yield comes at row 0 and every kRowsPerYield rows after, ticked or not, so a long
        // list with few ticks still stays responsive.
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
