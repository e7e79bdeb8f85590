/*
 * Drops the count rows below the minimum count, orders what remains and cuts it to the top count,
 * under one rule shared by every output format. byteOrderRanks gives selectRows the ranks it
 * compares when sorting by entry or by file. selectTable puts the table's columns and file rows
 * through selectRows as made-up rows that carry their totals. It then puts the Total column and
 * the Total row last, and blank says which cells below the minimum count stay empty.
 */
#include "cli/RowSelection.h"

#include "counting/RunRows.h"
#include "output/CountTable.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace tallyfold::cli {

std::vector<std::size_t> byteOrderRanks(const std::vector<std::string>& texts)
{
    std::vector<std::size_t> order(texts.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // The sort is stable, so equal texts stay in index order, and the loop gives them one rank:
    // {"b","a","b"} gives ranks {1,0,1}.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return texts[a] < texts[b]; });
    std::vector<std::size_t> ranks(texts.size());
    std::size_t rank = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && texts[order[k]] != texts[order[k - 1]])
            ++rank;
        ranks[order[k]] = rank;
    }
    return ranks;
}

void selectRows(std::vector<CountRow>& rows, const RowSelection& selection, const RowRanks& ranks)
{
    // Rows are filtered before the cut, so top counts only the rows that pass.
    if (selection.minCount > 0)
        std::erase_if(rows, [&](const CountRow& r) { return !selection.keeps(r.count); });
    // A kAllFiles row takes rank 0 and is never looked up in ranks.files.
    const auto fileRank = [&](const CountRow& r) { return r.file == kAllFiles ? 0 : ranks.files[r.file]; };
    // A total order: the window's order settles every tie, so a cut at top keeps the same rows
    // however the rows were gathered.
    const auto before = [&](const CountRow& a, const CountRow& b) {
        switch (selection.sort) {
        case SortKey::Count:
            if (a.count != b.count)
                return a.count > b.count;
            break;
        case SortKey::Entry:
            if (ranks.entries[a.entry] != ranks.entries[b.entry])
                return ranks.entries[a.entry] < ranks.entries[b.entry];
            break;
        case SortKey::File:
            if (fileRank(a) != fileRank(b))
                return fileRank(a) < fileRank(b);
            break;
        case SortKey::Input:
            break;
        }
        // When the key ties, the rows fall back to (file, entry), so two different rows never
        // compare equal.
        return std::tie(a.file, a.entry) < std::tie(b.file, b.entry);
    };
    const std::size_t kept =
        selection.top ? std::size_t(std::min<std::uint64_t>(*selection.top, rows.size())) : rows.size();
    if (selection.sort != SortKey::Input) {
        // Only the first kept rows need their order, because resize drops the rest.
        if (kept < rows.size())
            std::partial_sort(rows.begin(), rows.begin() + std::ptrdiff_t(kept), rows.end(), before);
        else
            std::sort(rows.begin(), rows.end(), before);
    }
    rows.resize(kept);
}

bool TableSelection::blank(const CountTable& table, int row, int column) const
{
    // A file cell stays filled in one-count mode and the Total row stays filled in separate mode,
    // since the list never leaves those rows out.
    if (minCount == 0 || table.isTotalColumn(column) || table.separate() == table.isTotalRow(row))
        return false;
    const std::optional<std::uint64_t> v = table.value(row, column);
    return v && *v < minCount;
}

TableSelection selectTable(const CountTable& table, const RowSelection& selection, const RowRanks& ranks)
{
    TableSelection shown;
    shown.minCount = selection.minCount;
    // The last table row is Total, and rows 0 to total-1 are the files.
    const int total = table.rowCount() - 1;

    // Columns: the entries as rows of their totals, through the list's rule.
    std::vector<CountRow> columns;
    for (int c = 0; c < table.entryCount(); ++c)
        columns.push_back({kAllFiles, std::size_t(c), table.value(total, c).value_or(0)});
    if (selection.top) {
        RowSelection largest;
        largest.sort = SortKey::Count;
        largest.top = selection.top;
        selectRows(columns, largest, ranks);
        // top picks columns by count, but for Input and File sorting the chosen columns go back to
        // entry order.
        if (selection.sort == SortKey::Input || selection.sort == SortKey::File)
            std::sort(columns.begin(), columns.end(),
                      [](const CountRow& a, const CountRow& b) { return a.entry < b.entry; });
    }
    if (selection.sort == SortKey::Count || selection.sort == SortKey::Entry) {
        RowSelection order;
        order.sort = selection.sort;
        selectRows(columns, order, ranks);
    }
    for (const CountRow& c : columns)
        shown.columns.push_back(int(c.entry));
    // Index entryCount is the Total column.
    shown.columns.push_back(table.entryCount());

    // File rows: by their total or their name; a file not read has no total and goes last.
    std::vector<CountRow> files, unread;
    for (int r = 0; r < total; ++r) {
        const std::optional<std::uint64_t> sum = table.value(r, table.entryCount());
        (sum || selection.sort != SortKey::Count ? files : unread)
            .push_back({std::size_t(r), 0, sum.value_or(0)});
    }
    if (selection.sort == SortKey::Count || selection.sort == SortKey::File) {
        RowSelection order;
        order.sort = selection.sort;
        selectRows(files, order, ranks);
    }
    for (const std::vector<CountRow>* part : {&files, &unread})
        for (const CountRow& r : *part)
            shown.rows.push_back(int(r.file));
    shown.rows.push_back(total);
    return shown;
}

} // namespace tallyfold::cli
