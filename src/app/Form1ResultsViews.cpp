// The Results menu's commands: the results list as CSV, and the last run's table and chart.
#include "app/Form1.h"

#include "app/ResultsChartWindow.h"
#include "app/ResultsTableWindow.h"
#include "common/AppTitle.h"
#include "common/ErrorReport.h"
#include "output/CountTable.h"
#include "output/ResultRows.h"
#include "output/ResultsFile.h"

#include <QScopedValueRollback>

namespace tallyfold {

void Form1::saveResultsAsCsv()
{
    Statements s(m_platform, formLocation("saveResultsAsCsv"));
    // A second save while one waits for a slow reader is ignored, as a second Start is.
    if (m_saveInProgress)
        return;
    const QScopedValueRollback saving(m_saveInProgress, true);
    // Like the other outputs of the list: with nothing ticked, say so rather than write a header.
    if (const QString nothing = nothingTickedMessage(ListView3->items().snapshot()); !nothing.isEmpty()) {
        m_platform.showMessage(nothing, applicationTitle());
        return;
    }
    QString path;
    s.run(100, [&] {
        // The filter says what a spreadsheet's import asks: the character set and the separator.
        path = m_platform.saveFile(tr("Save As CSV"),
                                   {{tr("CSV, UTF-8, comma-separated (*.csv)"), QStringLiteral("*.csv")},
                                    {tr("All Files (*.*)"), QStringLiteral("*.*")}});
    });
    if (path.isEmpty()) // 102
        return;
    s.run(104, [&] { setMousePointer(BusyPointer); });
    const RowTable rows = ListView3->items().snapshot();
    bool written = false;
    s.run(106, [&] {
        const auto events = [this] { processEvents(); };
        written = writeOutputBytes(path, resultsCsv(rows, events), events, [this] { return ended(); });
    });
    s.run(108, [&] { setMousePointer(DefaultPointer); });
    if (written)
        showStatus(savedStatus(rows, path));
}

namespace {

// The last run's table, or nothing (after a message) when no run has finished yet.
std::optional<CountTable> lastRunTable(const std::shared_ptr<const RunCounts>& run, Platform& platform)
{
    if (!run) {
        platform.showMessage(Form1::tr("There are no counts yet: press Start Counting first."),
                             applicationTitle());
        return std::nullopt;
    }
    return CountTable(*run);
}

} // namespace

void Form1::showResultsTable()
{
    Statements s(m_platform, formLocation("showResultsTable"));
    s.run(100, [&] {
        if (std::optional<CountTable> table = lastRunTable(m_lastRun, m_platform))
            (new ResultsTableWindow(std::move(*table), m_platform, this))->show();
    });
}

void Form1::showResultsChart()
{
    Statements s(m_platform, formLocation("showResultsChart"));
    s.run(100, [&] {
        if (std::optional<CountTable> table = lastRunTable(m_lastRun, m_platform))
            (new ResultsChartWindow(std::move(*table), m_platform, this))->show();
    });
}

} // namespace tallyfold
