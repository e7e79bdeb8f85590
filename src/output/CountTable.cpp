/*
 * Holds the numbers of one counting run and shapes them into a table. RunCounts is filled as the
 * run goes: start first, then recordCounts and recordFailure per file. CountTable takes it over,
 * pads every per-file vector to the file count, and sums all totals once, so value() only reads.
 * The table then feeds the grid records that tableCsv and tableTabText write, and the bar lists of
 * the chart.
 */
#include "output/CountTable.h"

#include "common/Paths.h"

#include <algorithm>
#include <numeric>

namespace tallyfold {

RunCounts RunCounts::start(bool separate, QStringList files, QStringList entries)
{
    RunCounts run;
    run.separate = separate;
    const std::size_t n = std::size_t(files.size()), m = std::size_t(entries.size());
    // Separate mode grows file by file as the counts come, as the results list does.
    run.counts.assign(separate ? 0 : m, 0);
    // failed and failures get a slot per file in both modes, so recordFailure can mark any listed
    // file.
    run.failed.assign(n, 0);
    run.failures.resize(qsizetype(n));
    run.files = std::move(files);
    run.entries = std::move(entries);
    return run;
}

void RunCounts::recordCounts(std::size_t file, const std::vector<std::uint64_t>& fileCounts)
{
    const std::size_t m = std::size_t(entries.size());
    // In separate mode, file i occupies slots i*m to i*m+m-1; with 3 entries, file 2 writes slots
    // 6 to 8. In one-count mode, every call writes slots 0 to m-1, so the last call wins.
    const std::size_t first = separate ? file * m : 0;
    // A count list of the wrong length, or a separate-mode file index past the file list, is
    // dropped instead of written out of range.
    if (fileCounts.size() != m || (separate && file >= failed.size()))
        return;
    // Growing to first + m fills the rows of files not yet recorded with zeros, so files may be
    // recorded out of order.
    if (counts.size() < first + m)
        counts.resize(first + m, 0);
    std::copy(fileCounts.begin(), fileCounts.end(), counts.begin() + std::ptrdiff_t(first));
}

void RunCounts::recordFailure(std::size_t file, const QString& reason)
{
    if (file >= failed.size())
        return;
    failed[file] = 1;
    failures[qsizetype(file)] = reason;
}

CountTable::CountTable(RunCounts run) : m_run(std::move(run))
{
    // Sizing is repeated here because a RunCounts need not come from start. Afterwards, counts
    // holds n×m values in separate mode and m otherwise, and failed and failures hold one slot per
    // file.
    const std::size_t n = std::size_t(fileCount()), m = std::size_t(entryCount());
    m_run.counts.resize(m_run.separate ? n * m : m, 0);
    m_run.failed.resize(std::size_t(m_run.files.size()), 0);
    while (m_run.failures.size() < m_run.files.size())
        m_run.failures << QString();
    m_entryTotals.assign(m, 0);
    if (m_run.separate) {
        m_fileTotals.assign(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            // A failed file adds nothing to either total, even if counts were recorded for it.
            if (m_run.failed[i])
                continue;
            const std::uint64_t* row = m_run.counts.data() + i * m;
            for (std::size_t j = 0; j < m; ++j) {
                m_fileTotals[i] += row[j];
                m_entryTotals[j] += row[j];
            }
        }
    } else {
        // In one-count mode, the counts already are the entry totals; m_fileTotals stays empty,
        // and no file row exists to read it, since fileCount() is 0.
        m_entryTotals = m_run.counts;
    }
    m_total = std::accumulate(m_entryTotals.begin(), m_entryTotals.end(), std::uint64_t(0));
}

QString CountTable::rowLabel(int row) const
{
    return isTotalRow(row) ? totalLabel() : pathForDisplay(m_run.files[row]);
}

QString CountTable::columnLabel(int column) const
{
    return isTotalColumn(column) ? totalLabel() : m_run.entries[column];
}

std::optional<std::uint64_t> CountTable::value(int row, int column) const
{
    // The Total row is tested first because its index equals fileCount(), one past the end of
    // failed; with 2 files, row 2 is the Total row.
    if (isTotalRow(row))
        return isTotalColumn(column) ? m_total : m_entryTotals[std::size_t(column)];
    if (m_run.failed[std::size_t(row)])
        return std::nullopt;
    if (isTotalColumn(column))
        return m_fileTotals[std::size_t(row)];
    // Row-major lookup: with 3 entries, row 1, column 2 reads slot 1*3+2 = 5.
    return m_run.counts[std::size_t(row) * std::size_t(entryCount()) + std::size_t(column)];
}

GridRecord CountTable::headerRecord() const
{
    GridRecord record;
    record.reserve(std::size_t(columnCount()) + 1);
    record.push_back(GridCell::ofText(fileHeader()));
    for (int c = 0; c < columnCount(); ++c)
        record.push_back(GridCell::ofText(columnLabel(c)));
    return record;
}

GridRecord CountTable::bodyRecord(int row) const
{
    GridRecord record;
    record.reserve(std::size_t(columnCount()) + 1);
    record.push_back(GridCell::ofText(rowLabel(row)));
    for (int c = 0; c < columnCount(); ++c) {
        const std::optional<std::uint64_t> v = value(row, c);
        record.push_back(v ? GridCell::ofNumber(*v) : GridCell::empty());
    }
    return record;
}

namespace {

// The largest values first, ties in their own order; at most limit of them.
Bars largestFirst(std::vector<std::pair<QString, std::uint64_t>> items, int limit, bool sort)
{
    // Sorting with greater-than in a stable sort keeps equal values in their incoming order.
    if (sort)
        std::stable_sort(items.begin(), items.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
    Bars bars;
    // A negative limit counts as 0; with 10 items and limit 4, 4 bars are shown and more is 6.
    const std::size_t shown = std::min(items.size(), std::size_t(std::max(limit, 0)));
    for (std::size_t i = 0; i < shown; ++i) {
        bars.labels << items[i].first;
        bars.values.push_back(items[i].second);
    }
    bars.more = int(items.size() - shown);
    return bars;
}

} // namespace

Bars entryTotalBars(const CountTable& table, int limit)
{
    std::vector<std::pair<QString, std::uint64_t>> items;
    // The last row is always the Total row, so in one-count mode this is row 0.
    const int total = table.rowCount() - 1;
    for (int c = 0; c < table.entryCount(); ++c)
        items.emplace_back(table.columnLabel(c), table.value(total, c).value_or(0));
    return largestFirst(std::move(items), limit, true);
}

Bars fileBars(const CountTable& table, int entry, int limit, bool sortLargestFirst)
{
    std::vector<std::pair<QString, std::uint64_t>> items;
    if (entry >= 0 && entry < table.entryCount()) {
        for (int r = 0; r < table.fileCount(); ++r) {
            // A failed file's value is empty, so it is left out of the bars rather than shown as
            // 0. In one-count mode fileCount() is 0, so there are no bars.
            if (const std::optional<std::uint64_t> v = table.value(r, entry))
                items.emplace_back(FileNameOfPath(table.rowLabel(r)), *v);
        }
    }
    return largestFirst(std::move(items), limit, sortLargestFirst);
}

std::vector<int> CountTable::runOrder() const
{
    std::vector<int> order(static_cast<std::size_t>(rowCount()));
    std::iota(order.begin(), order.end(), 0);
    return order;
}

std::string tableCsv(const CountTable& table, const std::vector<int>& order)
{
    std::string out;
    appendCsvRecord(out, table.headerRecord());
    // A given order is written as it stands, so a caller may pass a sorted or partial list of row
    // indices.
    for (int r : order.empty() ? table.runOrder() : order)
        appendCsvRecord(out, table.bodyRecord(r));
    return out;
}

QString tableTabText(const CountTable& table, const std::vector<int>& order)
{
    QString out;
    appendTabRecord(out, table.headerRecord());
    for (int r : order.empty() ? table.runOrder() : order)
        appendTabRecord(out, table.bodyRecord(r));
    return out;
}

} // namespace tallyfold
