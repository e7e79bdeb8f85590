#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallyfold {
class CountTable;
}

namespace tallyfold::cli {

// --sort: Input keeps the window's order.
enum class SortKey { Input, Count, Entry, File };

// Which rows are written and in what order (--sort, --top, --min-count).
struct RowSelection
{
    SortKey sort = SortKey::Input;
    std::optional<std::uint64_t> top;
    std::uint64_t minCount = 0;

    bool keeps(std::uint64_t count) const { return count >= minCount; }
    // Every row comes out as it came in.
    bool passesAll() const { return sort == SortKey::Input && !top && minCount == 0; }
};

// One row of the list: a file (kAllFiles in one-count mode), an entry, its count.
struct CountRow
{
    std::size_t file;
    std::size_t entry;
    std::uint64_t count;
};

// Each text's place in byte order (equal texts share it), for sorting by entry or file name.
std::vector<std::size_t> byteOrderRanks(const std::vector<std::string>& texts);

// What --sort entry and --sort file compare: the ranks of entries and files by byte order (empty
// when that key is not sorted by).
struct RowRanks
{
    std::vector<std::size_t> entries;
    std::vector<std::size_t> files;
};

// The one rule for every format: leaves out the rows below minCount, orders the rest by the sort
// key (count: largest first; entry, file: byte order; ties and Input in the rows' own order, which
// is the window's: by file, then entry) and keeps the first top of them. rows come in the
// window's order.
void selectRows(std::vector<CountRow>& rows, const RowSelection& selection, const RowRanks& ranks);

// The table layout's share of a selection: which body rows (the Total row last) and which entry
// columns (the Total column last) it shows, in order; the cells it leaves blank.
struct TableSelection
{
    std::vector<int> rows;
    std::vector<int> columns;
    std::uint64_t minCount = 0;

    // A count cell is blank below minCount where the list would leave its row out: a file's cell
    // in separate mode, the Total row's entry cells in one-count mode. Totals stay.
    bool blank(const CountTable& table, int row, int column) const;
};

// top: the entries with the largest totals (ties: the earlier entry). sort count: columns by
// total and file rows by their total (a file not read last), largest first; entry: columns by
// entry; file: file rows by name. ranks as for selectRows.
TableSelection selectTable(const CountTable& table, const RowSelection& selection, const RowRanks& ranks);

} // namespace tallyfold::cli
