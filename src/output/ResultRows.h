#pragma once

#include "components/ListModel.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

namespace tallyfold {

// What the user's commands on the results list do to its rows, worked on a snapshot so that the
// window only puts the answer back. Rows count from 0.

// The "Count" column: the results list's sub-item 1.
inline constexpr int kCountColumn = 1;

// A row's count, or nothing when its count cell is not in a count's form (countValue).
std::optional<std::uint64_t> countOf(const RowTable& rows, int row);

enum class TickChange {
    TickAll,
    UntickAll,
    Invert,
    TickAboveZero, // ticks the rows whose count is above zero, leaves the others as they are
};
// The ticks after the change, one per row.
std::vector<char> changedTicks(const RowTable& rows, TickChange change);

// The ticks after Space on the selected rows: each gets the opposite of the current row's tick,
// so a mixed choice ends all ticked or all unticked.
std::vector<char> toggledTicks(const RowTable& rows, const std::vector<int>& selected, int current);

// The order a click on a column header gives (new row i is old row order[i]): the count column
// numerically (a cell that is not a number first), texts as the folder scan sorts names. Rows
// that compare equal keep their order, ascending and descending alike. When stop is given and
// set meanwhile, it gives up and returns no order at all.
std::vector<int> sortedRowOrder(const RowTable& rows, int column, bool descending,
                                const std::atomic<bool>* stop = nullptr);

// The rows given (in that order), each ticked, with the same headers: what Ctrl+C copies.
RowTable rowsOnly(const RowTable& rows, const std::vector<int>& chosen);

// The one message an output shows instead of writing nothing; empty when some row is ticked.
QString nothingTickedMessage(const RowTable& rows);

// The status bar's counts of the three lists.
QString listCountsText(int files, int entries, int results, int ticked);

} // namespace tallyfold
