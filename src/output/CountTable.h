#pragma once

#include "output/GridCells.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tallyfold {

// The numbers of one counting run, as its rows came: kept by the window for the table and the
// chart, gathered by tallyfold-count for --layout table.
struct RunCounts
{
    bool separate = false;
    QStringList files;   // the file references in run order, as listed
    QStringList entries; // in list order, duplicates included
    // Separate mode: files × entries counts, row by row, as far as recorded (a failed file's
    // row and any row not recorded read 0). One-count mode: one count per entry over all files.
    std::vector<std::uint64_t> counts;
    std::vector<char> failed; // per file: could not be read
    QStringList failures;     // per file: the system's reason, empty when read

    // A run of these files and entries whose counts are all 0 until recorded.
    static RunCounts start(bool separate, QStringList files, QStringList entries);
    // Separate mode: a file's counts in entry order; one-count mode: the totals (any file index).
    void recordCounts(std::size_t file, const std::vector<std::uint64_t>& counts);
    void recordFailure(std::size_t file, const QString& reason);
};

// The files-by-entries table of a run: a row per file in run order (separate mode only), then the
// Total row; a column per entry in list order, then the Total column. A file that could not be
// read keeps its row, with no counts and no total. In one-count mode the Total row is the only row.
class CountTable
{
public:
    CountTable() = default;
    explicit CountTable(RunCounts run);

    // The texts of the header row's first cell, the Total row's label and the Total column's.
    static QString fileHeader() { return QStringLiteral("File"); }
    static QString totalLabel() { return QStringLiteral("Total"); }

    bool separate() const { return m_run.separate; }
    int fileCount() const { return m_run.separate ? int(m_run.files.size()) : 0; }
    int entryCount() const { return int(m_run.entries.size()); }
    // Body rows: the files, then the Total row. Columns: the entries, then the Total column.
    int rowCount() const { return fileCount() + 1; }
    int columnCount() const { return entryCount() + 1; }
    bool isTotalRow(int row) const { return row == fileCount(); }
    bool isTotalColumn(int column) const { return column == entryCount(); }

    // A file row's label is its reference as a person reads it.
    QString rowLabel(int row) const;
    QString columnLabel(int column) const;
    // The count of a cell, or nothing for a failed file's row.
    std::optional<std::uint64_t> value(int row, int column) const;
    bool failed(int row) const { return !isTotalRow(row) && m_run.failed[std::size_t(row)]; }
    QString failure(int row) const { return failed(row) ? m_run.failures[row] : QString(); }
    const QString& file(int row) const { return m_run.files[row]; }

    // The table as a grid: the header row ("File", the entries, "Total"), then each body row as
    // its label, its counts and its total; a failed file's cells are empty.
    GridRecord headerRecord() const;
    GridRecord bodyRecord(int row) const;
    // The body rows in run order, the Total row last: the order of a table not sorted.
    std::vector<int> runOrder() const;

private:
    RunCounts m_run;
    std::vector<std::uint64_t> m_fileTotals;  // per file
    std::vector<std::uint64_t> m_entryTotals; // per entry
    std::uint64_t m_total = 0;
};

// Bars of a chart: labels and values, the largest first (ties in table order), at most limit of
// them; more is how many were left out.
struct Bars
{
    QStringList labels;
    std::vector<std::uint64_t> values;
    int more = 0;
};
// Every entry's total.
Bars entryTotalBars(const CountTable& table, int limit);
// One entry's count in each file that was read (separate mode), labelled with the file's name;
// largestFirst false keeps run order.
Bars fileBars(const CountTable& table, int entry, int limit, bool largestFirst);

// The whole table as CSV (RFC 4180, UTF-8, CR LF): the header row, then the body rows in the
// given order (runOrder() when empty).
std::string tableCsv(const CountTable& table, const std::vector<int>& order = {});
// The same as tab-separated text for the clipboard, which spreadsheets paste as a grid.
QString tableTabText(const CountTable& table, const std::vector<int>& order = {});

} // namespace tallyfold
