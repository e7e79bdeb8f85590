// Start Counting: the run is worked off the window's thread; the handler takes the results in
// file order and appends the rows, so the window repaints and answers clicks throughout.
#include "app/Form1.h"
#include "app/Settings.h"

#include "common/AppTitle.h"
#include "common/ErrorReport.h"
#include "common/Paths.h"
#include "counting/CountRun.h"
#include "counting/RunRows.h"
#include "counting/RunTexts.h"
#include "output/CountTable.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QRadioButton>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace tallyfold {

void Form1::PushButton2_Click()
{
    Statements s(m_platform, formLocation("PushButton2_Click"));
    if (m_runInProgress) // 100
        return;
    m_runInProgress = true; // 102

    // The run works on the lists and the mode as they are now; later edits do not disturb it.
    // Check1 alone is read as the rows are made.
    const QStringList files = ListView1->items().texts();
    const QStringList entryTexts = ListView2->items().texts();
    if (!files.isEmpty() && !entryTexts.isEmpty()) { // 104
        const bool separate = Option2->isChecked();  // 106
        if (separate &&
            !resultRowsFitOrAccepted(std::uint64_t(files.size()) * std::uint64_t(entryTexts.size()))) {
            m_runInProgress = false;
            updateRunControls();
            return;
        }
        RunOptions options{separate, 0, false};
        // Encoding, letter case and whole words as stored now: a change during the run is for
        // the next one. The status bar shows what this run counts with.
        options.match = Settings::matchOptions();
        showMatchOptions(options.match);
        options.noteUtf8 = needsUtf8Note(entryTexts, options.match);

        std::vector<std::string> paths;
        paths.reserve(size_t(files.size()));
        for (const QString& file : files)
            paths.push_back(encodePath(file).toStdString());
        // Woken as each result comes: through the window's events, and here for a short wait.
        std::mutex readyMutex;
        std::condition_variable readyChanged;
        CountRun run(std::move(paths), entriesFromTexts(entryTexts, options.match), options, [&, this] {
            { // taken, so that a waiter between its check and its wait cannot miss this
                const std::lock_guard lock(readyMutex);
            }
            readyChanged.notify_all();
            QMetaObject::invokeMethod(this, "workReady", Qt::QueuedConnection);
        });
        // Stoppable until the rows are taken: the closing message is no part of the run.
        std::optional<Stoppable> work;
        work.emplace(*this, tr("Stop Counting"), [&run] { run.cancel(); });

        // The run's numbers, kept for the table and the chart once the run is through.
        auto numbers = std::make_shared<RunCounts>(RunCounts::start(separate, files, entryTexts));

        const double n = double(files.size());
        RunRowSteps steps;
        steps.beforeFile = [&](std::size_t i) {
            s.run(separate ? 110 : 146, [&] { setMousePointer(BusyPointer); });
            s.run(separate ? 112 : 148, [&] { setPosition(double(i + 1) / n * 100); });
            s.run(separate ? 116 : 152, [&] {
                setCaption(QStringLiteral("Processing: ") +
                           pathForDisplay(FileNameOfPath(files[qsizetype(i)])));
            });
        };
        // 118 / 154. After Stop the files already counted are still taken, in order; the first one
        // that is not ends the run. Each file's caption asks for a repaint, and a repaint for
        // every file of thousands costs more than their counting: a result due within a few
        // milliseconds is waited for here, as long as the window's events ran in the last 40 ms.
        QElapsedTimer sinceEvents;
        sinceEvents.start();
        steps.wait = [&](const std::function<bool()>& ready) {
            if (!m_closing && !work->stopped() && sinceEvents.elapsed() < 40) {
                std::unique_lock lock(readyMutex);
                if (readyChanged.wait_for(lock, std::chrono::milliseconds(5), ready))
                    return true;
            }
            const bool done = runOffThread(*work, ready) == WorkEnd::Done;
            sinceEvents.restart();
            return done;
        };
        // Once a run, in the status bar rather than a box: the counts are right for the encoding
        // chosen; the hint names the other one.
        bool utf8Noted = false;
        steps.looksUtf8 = [&](std::size_t file) {
            if (!std::exchange(utf8Noted, true))
                showStatus(
                    tr("%1 looks like UTF-8 text: for entries outside ASCII, choose Count > Encoding > UTF-8")
                        .arg(pathForDisplay(FileNameOfPath(files[qsizetype(file)]))));
        };
        steps.onFailure = [&](std::size_t file, const std::string& reason) {
            numbers->recordFailure(file, QString::fromLocal8Bit(reason.c_str()));
            s.report(separate ? 120 : 158, QString::fromLocal8Bit(reason.c_str()));
        };
        steps.onCounts = [&](std::size_t file, const std::vector<std::uint64_t>& counts) {
            numbers->recordCounts(file, counts);
            s.run(file == kAllFiles ? 172 : 134, [&] {
                // Check1 is read for every row (128): a click during the run changes the rows
                // after it. A row's text is its entry, after the file name and " - " where Check1
                // says so; the list keeps these pieces rather than millions of joined copies.
                std::vector<char> withFileName(size_t(entryTexts.size()));
                for (char& with : withFileName)
                    with = file != kAllFiles && Check1->checkState() == Qt::Checked;
                const QString head =
                    file == kAllFiles ? QString() : resultRowText(files[qsizetype(file)], QString(), true);
                ListView3->items().addCountRows(head, entryTexts, withFileName, counts);
            });
        };
        const bool finished = takeRunRows(run, separate, steps);
        work.reset();
        if (m_closing)
            return;
        ListView3->items().showPendingRows();
        if (finished)
            m_lastRun = std::move(numbers);
        s.run(176, [&] { setMousePointer(DefaultPointer); });
        s.run(178, [&] { setPosition(0); });
        s.run(180, [&] { setCaption(idleProgressCaption()); });
        // A stopped run keeps the rows of the files it finished; one-count mode added nothing.
        s.run(182, [&] {
            m_platform.showMessage(finished ? QStringLiteral("Done.") : tr("Counting stopped."),
                                   applicationTitle());
        });
    } else {
        s.run(184, [&] { m_platform.showMessage(QStringLiteral("No files added."), applicationTitle()); });
    }
    m_runInProgress = false; // 186
    updateRunControls();
}

// Every result row of a separate count is held in the list (with its number for the table),
// about this many bytes each beyond the texts the lists already hold.
constexpr std::uint64_t kBytesPerResultRow = 80;

bool Form1::resultRowsFitOrAccepted(std::uint64_t rows)
{
    const std::optional<std::uint64_t> free = m_platform.availableMemory();
    if (!free || rows <= *free / kBytesPerResultRow)
        return true;
    // Past the free memory the system would end the program part-way, taking the lists with it.
    const QLocale locale;
    return m_platform.askYesNo(
        tr("Separate counts for these lists make %1 result rows, which need about %2 of memory; "
           "this computer has %3 free.\n\nCount anyway?")
            .arg(locale.toString(qulonglong(rows)),
                 locale.formattedDataSize(qint64(
                     std::min<std::uint64_t>(rows, INT64_MAX / kBytesPerResultRow) * kBytesPerResultRow)),
                 locale.formattedDataSize(qint64(std::min<std::uint64_t>(*free, INT64_MAX)))),
        applicationTitle());
}

} // namespace tallyfold
