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

// What the taker of a run's rows does at each step. Only onCounts is required.
struct RunRowSteps
{
    // Before waiting for file i (the window shows its progress here).
    std::function<void(std::size_t file)> beforeFile;
    // Waits until ready() holds; returns false to stop taking (the window's nested loop, which
    // ends when the window closes). Without it, taking simply blocks.
    std::function<bool(const std::function<bool()>& ready)> wait;
    // A readable file whose first block looks like UTF-8 text (RunOptions::noteUtf8).
    std::function<void(std::size_t file)> looksUtf8;
    // A file that could not be read, with the system's reason.
    std::function<void(std::size_t file, const std::string& reason)> onFailure;
    // Counts in entry order for one file, or for every file (kAllFiles) in one-count mode.
    std::function<void(std::size_t file, const std::vector<std::uint64_t>& counts)> onCounts;
};

// The one order of the results list: takes every result of a run in file order and hands the
// counts on in batches. Separate mode: one batch per readable file, as soon as that file is done.
// One-count mode: one batch of totals after all files. A file that could not be read yields no
// batch; onFailure gets it, in file order among the batches. Returns false when wait stopped it.
bool takeRunRows(CountRun& run, bool separate, const RunRowSteps& steps);

} // namespace tallyfold
