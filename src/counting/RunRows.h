#pragma once

#include "counting/CountRun.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tallyfold {

// Marks the counts of one-count mode, which belong to no single file.
inline constexpr std::size_t kAllFiles = std::size_t(-1);

// Takes every result of a run in the order of the results list and hands the counts on in
// batches: separate mode, one batch per readable file (its index, counts in entry order), as
// soon as that file is done; one-count mode, one batch of totals (file kAllFiles) after all
// files. A file that could not be read yields no batch; onFailure gets its index and the
// system's reason, in file order among the batches.
void takeRunRows(
    CountRun& run, bool separate,
    const std::function<void(std::size_t file, const std::string& reason)>& onFailure,
    const std::function<void(std::size_t file, const std::vector<std::uint64_t>& counts)>& onCounts);

} // namespace tallyfold
