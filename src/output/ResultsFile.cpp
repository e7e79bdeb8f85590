#include "output/ResultsFile.h"

#include "common/Codec1252.h"
#include "common/ErrorReport.h"
#include "common/Failure.h"
#include "common/Paths.h"
#include "common/ProgressDisplay.h"
#include "components/FileSystem.h"
#include "output/ColumnText.h"
#include "output/GridCells.h"

namespace tallyfold {

namespace {

// Given up because the display ended: nobody is told.
struct NoLongerWanted
{
};

void openForWriting(OutputFile& file, const QString& path, const std::function<void()>& processEvents,
                    const std::function<bool()>& ended)
{
    OutputFile::Options options;
    // The window's thread must not wait for a FIFO to get a reader: with none, the open fails
    // (ENXIO) and is reported. A reader that falls behind is waited for with the window
    // processing its events meanwhile, until the window closes.
    options.failWithoutReader = true;
    if (processEvents)
        options.whileWaiting = [processEvents, ended] {
            processEvents();
            return !(ended && ended());
        };
    file.open(encodePath(path).toStdString(), std::move(options));
}

void writeLine(OutputFile& file, const QString& line, TextEncoding encoding)
{
    file.write(encoding == TextEncoding::Windows1252 ? encode1252Lossy(line) : line.toUtf8().toStdString());
}

} // namespace

bool writeOutputBytes(const QString& path, std::string_view bytes, const std::function<void()>& processEvents,
                      const std::function<bool()>& ended)
{
    const auto isEnded = [&] { return ended && ended(); };
    try {
        OutputFile file;
        openForWriting(file, path, processEvents, ended);
        // In blocks, so that the window gets its events between them while a slow reader drains.
        constexpr std::size_t kBlock = std::size_t(1) << 20;
        for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
            file.write(bytes.substr(at, kBlock));
            if (processEvents)
                processEvents();
            if (isEnded())
                return false;
        }
        file.commit();
        return true;
    } catch (const FsError& e) {
        if (isEnded())
            return false;
        throw Failure(QString::fromLocal8Bit(e.what()));
    }
}

std::string resultsCsv(const RowTable& rows, const Yield& yield)
{
    std::string out;
    GridRecord record;
    for (int k = 0; k < rows.columnCount(); ++k)
        record.push_back(GridCell::ofText(rows.headers[k]));
    appendCsvRecord(out, record);
    for (int r = 0; r < rows.rowCount(); ++r) {
        if (yield && r > 0 && r % kRowsPerYield == 0)
            yield();
        if (!rows.ticks[std::size_t(r)])
            continue;
        record.clear();
        for (int k = 0; k < rows.columnCount(); ++k)
            record.push_back(k == 0 ? GridCell::ofText(rows.cell(r, 0)) : subItemCell(rows.cell(r, k)));
        appendCsvRecord(out, record);
    }
    return out;
}

bool SaveListviewProperlySpaced(const RowTable& rows, const QString& path, ProgressDisplay* progress,
                                Platform& platform, TextEncoding encoding)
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
    // Once the display has ended, the routine stops where it is and reports nothing.
    const auto ended = [progress] { return progress && progress->ended(); };
    const auto run = [&](int number, const auto& statement) {
        try {
            if (ended())
                throw NoLongerWanted{};
            statement();
            return true;
        } catch (...) {
            if (!ended())
                s.run(number, [] { throw; });
            return false;
        }
    };
    OutputFile file;
    QString line;
    std::function<void()> processEvents;
    if (progress)
        processEvents = [progress] { progress->processEvents(); };
    if (!run(156, [&] { openForWriting(file, path, processEvents, ended); })) {
        resetProgress();
        return false;
    }
    appendHeaderLine(line, rows, widths);
    if (!run(170, [&] { writeLine(file, line, encoding); })) {
        resetProgress();
        return false;
    }
    step(20);

    const int n = rows.rowCount();
    for (int r = 0; r < n; ++r) {
        if (progress && r > 0 && r % kRowsPerYield == 0) {
            progress->processEvents();
            if (ended())
                return false;
        }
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
        if (!run(222, [&] { writeLine(file, line, encoding); })) {
            resetProgress();
            return false;
        }
    }
    if (progress) {
        progress->setPosition(100);
        progress->setCaption(doneProgressCaption());
    }
    const bool written = run(232, [&] { file.commit(); });
    resetProgress();
    return written;
}

} // namespace tallyfold
