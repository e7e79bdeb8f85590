#include "counting/RunRows.h"

namespace tallyfold {

void takeRunRows(
    CountRun& run, bool separate,
    const std::function<void(std::size_t file, const std::string& reason)>& onFailure,
    const std::function<void(std::size_t file, const std::vector<std::uint64_t>& counts)>& onCounts)
{
    const std::size_t n = run.fileCount();
    for (std::size_t i = 0; i < n; ++i) {
        // Taken even in one-count mode: it is where a failed file shows.
        FileResult result = run.take(i);
        if (!result.ok)
            onFailure(i, result.error);
        else if (separate)
            onCounts(i, result.counts);
    }
    if (!separate)
        onCounts(kAllFiles, run.totals());
}

} // namespace tallyfold
