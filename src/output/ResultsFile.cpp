#include "output/ResultsFile.h"

#include "common/Codec1252.h"
#include "common/ErrorReport.h"
#include "common/Paths.h"
#include "common/ProgressDisplay.h"
#include "components/FileSystem.h"
#include "output/ColumnText.h"

namespace tallyfold {

namespace {

void openForWriting(OutputFile& file, const QString& path, ProgressDisplay* progress)
{
    OutputFile::Options options;
    // The window's thread must not wait for a FIFO to get a reader: with none, the open fails
    // (ENXIO) and is reported. A reader that falls behind is waited for with the window
    // processing its events meanwhile.
    options.failWithoutReader = true;
    if (progress)
        options.whileWaiting = [progress] {
            progress->processEvents();
            return true;
        };
    file.open(encodePath(path).toStdString(), std::move(options));
}

void writeLine(OutputFile& file, const QString& line)
{
    file.write(encode1252Lossy(line));
}

} // namespace

void SaveListviewProperlySpaced(const RowTable& rows, const QString& path, ProgressDisplay* progress,
                                Platform& platform)
{
    Statements s(platform, moduleLocation("modFile", "SaveListviewProperlySpaced"));
    const QString caption = QStringLiteral("Writing file: ") + pathForDisplay(FileNameOfPath(path));
    auto step = [&](double position) {
        if (!progress)
            return;
        progress->processEvents();
        progress->setPosition(position);
        progress->setCaption(caption);
        progress->processEvents();
    };
    auto resetProgress = [&] {
        if (!progress)
            return;
        progress->setPosition(0);
        progress->setCaption(idleProgressCaption());
    };

    step(1);
    const std::vector<int> widths = columnWidths(rows, true);
    step(10);

    // Nothing reaches the named file before commit(): a failure anywhere leaves it as it was, so
    // the first one is reported and ends the routine instead of one report per remaining line.
    OutputFile file;
    QString line;
    if (!s.run(156, [&] { openForWriting(file, path, progress); })) {
        resetProgress();
        return;
    }
    appendHeaderLine(line, rows, widths);
    if (!s.run(170, [&] { writeLine(file, line); })) {
        resetProgress();
        return;
    }
    step(20);

    const int n = rows.rowCount();
    for (int r = 0; r < n; ++r) {
        if (progress && r > 0 && r % kRowsPerYield == 0)
            progress->processEvents();
        if (!rows.ticks[size_t(r)])
            continue;
        line.clear();
        appendRowLine(line, rows, r, widths);
        const int i = r + 1; // the row's number as the user counts
        if (progress) {
            // Unclamped by design: the last rows of a list of 2000 or more go a little past 100.
            progress->setPosition(double(i + n / 2000) / double(n) * 100.0);
            if (i % 1000 == 0)
                progress->setCaption(caption + QStringLiteral(" (") + QString::number(i) + QLatin1Char(')'));
        }
        if (!s.run(222, [&] { writeLine(file, line); })) {
            resetProgress();
            return;
        }
    }
    if (progress) {
        progress->setPosition(100);
        progress->setCaption(doneProgressCaption());
    }
    s.run(232, [&] { file.commit(); });
    resetProgress();
}

} // namespace tallyfold
