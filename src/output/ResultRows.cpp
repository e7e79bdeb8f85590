/*
 * Works on the results list's RowTable for the window's edit commands and status line. It computes
 * new tick vectors for tick, untick, invert and the selection toggle. It builds a sort order of
 * row indices that can be abandoned midway, and a table of chosen rows only. Every function
 * returns new data and leaves rows unchanged, so the caller applies the result.
 */
#include "output/ResultRows.h"

#include "lists/FolderScan.h"
#include "output/GridCells.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <numeric>

namespace tallyfold {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("tallyfold::ResultRows", text);
}

QString counted(int n, const char* one, const char* many)
{
    // Only 1 takes the singular text; every other n, 0 included, is put into the plural text in
    // the locale's digit form.
    return n == 1 ? tr(one) : tr(many).arg(QLocale().toString(n)); // 2,600,000 where the locale groups digits
}

} // namespace

std::optional<std::uint64_t> countOf(const RowTable& rows, int row)
{
    // A count cell is a number only in countValue's plain form; any other text gives no value.
    return countValue(rows.cell(row, kCountColumn));
}

std::vector<char> changedTicks(const RowTable& rows, TickChange change)
{
    std::vector<char> ticks = rows.ticks;
    for (int r = 0; r < rows.rowCount(); ++r) {
        char& tick = ticks[size_t(r)];
        switch (change) {
        case TickChange::TickAll:
            tick = 1;
            break;
        case TickChange::UntickAll:
            tick = 0;
            break;
        case TickChange::Invert:
            tick = tick ? 0 : 1;
            break;
        case TickChange::TickAboveZero:
            // TickAboveZero only adds ticks: a row whose count is 0 or not a number keeps its
            // current tick.
            if (countOf(rows, r).value_or(0) > 0)
                tick = 1;
            break;
        }
    }
    return ticks;
}

std::vector<char> toggledTicks(const RowTable& rows, const std::vector<int>& selected, int current)
{
    std::vector<char> ticks = rows.ticks;
    // The toggle follows the current row. If it is ticked, every selected row is unticked;
    // otherwise, including when there is no valid current row, every selected row is ticked.
    const bool currentTicked = current >= 0 && current < rows.rowCount() && ticks[size_t(current)];
    for (const int r : selected)
        if (r >= 0 && r < rows.rowCount())
            ticks[size_t(r)] = currentTicked ? 0 : 1;
    return ticks;
}

std::vector<int> sortedRowOrder(const RowTable& rows, int column, bool descending,
                                const std::atomic<bool>* stop)
{
    // Giving up unwinds out of the sort from within a comparison.
    struct Stopped
    {
    };
    const auto checkStop = [stop] {
        // Relaxed loading suffices because the flag only has to be seen eventually; no other
        // memory depends on it.
        if (stop && stop->load(std::memory_order_relaxed))
            throw Stopped();
    };
    std::vector<int> order(size_t(rows.rowCount()));
    std::iota(order.begin(), order.end(), 0);
    // "Less" for ascending; descending swaps the arguments, so ties stay as they were both ways.
    const auto sortBy = [&](auto less) {
        // Checking the stop flag in every comparison lets a long sort end between any two
        // comparisons. The thrown Stopped unwinds through stable_sort, and the function returns an
        // empty order, so an empty order from a non-empty table means the sort was stopped.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            checkStop();
            return descending ? less(b, a) : less(a, b);
        });
    };
    try {
        if (column == kCountColumn) {
            // Counts are parsed once, before sorting, instead of in each comparison. An empty
            // optional sorts before any value, so rows without a numeric count come first
            // ascending and last descending.
            std::vector<std::optional<std::uint64_t>> counts(order.size());
            for (int r = 0; r < rows.rowCount(); ++r)
                counts[size_t(r)] = countOf(rows, r);
            checkStop();
            sortBy([&](int a, int b) { return counts[size_t(a)] < counts[size_t(b)]; });
            return order;
        }
        // Collation keys would be quicker, but they do not honour the letter case rule in every
        // locale; the order must be exactly the folder scan's.
        const NameOrder nameOrder;
        std::vector<QString> texts(order.size());
        for (int r = 0; r < rows.rowCount(); ++r) {
            texts[size_t(r)] = rows.cell(r, column);
            // While copying texts, the stop flag is checked at row 0 and every 65536 rows after.
            if ((r & 0xffff) == 0)
                checkStop();
        }
        sortBy([&](int a, int b) { return nameOrder(texts[size_t(a)], texts[size_t(b)]); });
        return order;
    } catch (const Stopped&) {
        return {};
    }
}

RowTable rowsOnly(const RowTable& rows, const std::vector<int>& chosen)
{
    RowTable out;
    out.headers = rows.headers;
    // A list's snapshot keeps its cells in its store, not in columns: every header's column.
    out.columns.resize(std::max<size_t>({1, rows.columns.size(), size_t(rows.columnCount())}));
    // Out-of-range indices are skipped, a repeated index gives a repeated row, and every copied
    // row is ticked.
    for (const int r : chosen) {
        if (r < 0 || r >= rows.rowCount())
            continue;
        for (size_t k = 0; k < out.columns.size(); ++k)
            out.columns[k].push_back(rows.cell(r, int(k)));
        out.ticks.push_back(1);
    }
    return out;
}

QString nothingTickedMessage(const RowTable& rows)
{
    if (rows.rowCount() == 0)
        return tr("There are no results yet: add files and text entries, then click Start Counting.");
    // An empty message means at least one row is ticked and nothing needs saying.
    if (std::find(rows.ticks.begin(), rows.ticks.end(), 1) != rows.ticks.end())
        return {};
    return tr("No result rows are ticked. Tick the rows to use first (Edit menu: Tick All ticks "
              "every row).");
}

QString listCountsText(int files, int entries, int results, int ticked)
{
    // The separator is a middle dot with two spaces on each side; the ticked count is formatted in
    // the locale's digit form, as counted() does.
    const QString dot = QStringLiteral("  \u00b7  ");
    return counted(files, "1 file", "%1 files") + dot + counted(entries, "1 entry", "%1 entries") + dot +
           counted(results, "1 result row", "%1 result rows") + QStringLiteral(", ") +
           tr("%1 ticked").arg(QLocale().toString(ticked));
}

} // namespace tallyfold
