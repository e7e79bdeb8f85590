/*
 * Walks a run's files in order, calling beforeFile, waiting through steps.wait until each file is
 * ready, then taking its result and passing it to onFailure, looksUtf8 or onCounts. In one-count
 * mode it waits once more for the totals after the last file. A false from wait ends the walk at
 * once.
 */
#include "counting/RunRows.h"

namespace tallyfold {

bool takeRunRows(CountRun& run, bool separate, const RunRowSteps& steps)
{
    const auto waitUntil = [&](const std::function<bool()>& ready) {
        return !steps.wait || steps.wait(ready);
    };
    const std::size_t n = run.fileCount();
    for (std::size_t i = 0; i < n; ++i) {
        if (steps.beforeFile)
            steps.beforeFile(i);
        if (!waitUntil([&] { return run.ready(i); }))
            return false;
        // Taken even in one-count mode: it is where a failed file shows.
        FileResult result = run.take(i);
        if (!result.ok) {
            if (steps.onFailure)
                steps.onFailure(i, result.error);
            continue;
        }
        if (result.looksUtf8 && steps.looksUtf8)
            steps.looksUtf8(i);
        // In one-count mode the per-file counts are dropped here; only the totals passed at the
        // end reach onCounts.
        if (separate)
            steps.onCounts(i, result.counts);
    }
    if (separate)
        return true;
    if (!waitUntil([&] { return run.totalsReady(); }))
        return false;
    steps.onCounts(kAllFiles, run.totals());
    return true;
}

} // namespace tallyfold
