// The file list's commands: Add File(s), Add All File(s) In Folder, Clear List, the sample files.
#include "app/Form1.h"

#include "app/Settings.h"
#include "common/AppTitle.h"
#include "common/ErrorReport.h"
#include "common/Paths.h"
#include "lists/FolderScan.h"
#include "lists/SampleData.h"

#include <QMetaObject>
#include <QScopeGuard>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tallyfold {

namespace {

// The one message after a folder scan that names the folders it left out and why; a long list
// is cut short with a count.
QString leftOutMessage(const std::vector<ScanFailure>& leftOut)
{
    constexpr int kNamed = 10;
    const int count = int(leftOut.size());
    QString text =
        Form1::tr("Some folders could not be read, so files in them or below them were not added:");
    text += QLatin1Char('\n');
    for (int i = 0; i < count && i < kNamed; ++i)
        text += QLatin1Char('\n') +
                Form1::tr("%1: %2").arg(pathForDisplay(leftOut[i].path), leftOut[i].description);
    if (count > kNamed)
        text += QLatin1Char('\n') + Form1::tr("... and %n more folder(s).", nullptr, count - kNamed);
    return text;
}

} // namespace

void Form1::PushButton4_Click()
{
    Statements s(m_platform, formLocation("PushButton4_Click"));
    QStringList chosen;
    s.run(108, [&] {
        chosen = m_platform.openFiles(QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"),
                                      {{QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}});
    });
    // Our dialog returns full paths and has no result-size limit, so every chosen file is added.
    for (const QString& path : std::as_const(chosen))
        s.run(132, [&] { ListView1->items().add(CollapseBackslashes(path)); });
}

void Form1::PushButton11_Click()
{
    Statements s(m_platform, formLocation("PushButton11_Click"));
    s.run(100, [&] {
        if (m_pointer != BusyPointer)
            ListView1->items().clear();
    });
}

void Form1::PushButton1_Click()
{
    // The walk lets the window handle clicks; a second scan inside the first is not started.
    if (m_scanInProgress)
        return;
    m_scanInProgress = true;
    const auto scanEnds = qScopeGuard([this] { m_scanInProgress = false; });
    Statements s(m_platform, formLocation("PushButton1_Click"));
    const QString answer = askExtension(s);
    if (answer.isEmpty()) // 102
        return;
    QString folder;
    s.run(106, [&] {
        folder = m_platform.chooseFolder(QStringLiteral("Please select folder:"),
                                         Settings::read(Settings::Key::LastFolder));
    });
    if (folder.isEmpty()) // 108
        return;
    scanFolderIntoFileList(s, folder, answer);
}

QString Form1::askExtension(Statements& s)
{
    QString answer;
    s.run(100, [&] {
        answer =
            m_platform.inputText(QStringLiteral("Enter file extension to load:") + QStringLiteral("\r\r") +
                                     QStringLiteral("(* for all files, txt for all txt files, doc for "
                                                    "all doc files, etc.)"),
                                 applicationTitle(), Settings::read(Settings::Key::Extension));
        if (!answer.isEmpty())
            Settings::write(Settings::Key::Extension, answer);
    });
    if (answer.isEmpty()) // 102
        return {};
    s.run(104, [&] { Settings::write(Settings::Key::Extension, answer); });
    return answer;
}

void Form1::scanFolderIntoFileList(Statements& s, const QString& folder, const QString& answer)
{
    s.run(334, [&] { Settings::write(Settings::Key::LastFolder, folder); });
    s.run(110, [&] { setMousePointer(BusyPointer); });
    // What the walk hands over: failures as it meets them, the rows at its end. Shared, because
    // the walk may outlive this handler when it is stopped in a call that does not return.
    struct Handover
    {
        std::mutex lock;
        std::deque<ScanFailure> pending;
        ScanResult scan;
    };
    const auto handover = std::make_shared<Handover>();
    // Failures are reported here in the walk's order; the folders left out are gathered for one
    // message at the end.
    Statements walk(m_platform, folderWalkLocation());
    std::vector<ScanFailure> leftOut;
    const auto reportPending = [&] {
        while (!m_closing) {
            ScanFailure failure;
            {
                const std::lock_guard<std::mutex> lock(handover->lock);
                if (handover->pending.empty())
                    return;
                failure = std::move(handover->pending.front());
                handover->pending.pop_front();
            }
            if (failure.kind == ScanFailure::FolderLeftOut)
                leftOut.push_back(std::move(failure));
            else
                (failure.kind == ScanFailure::Walk ? walk : s).report(failure.statement, failure.description);
        }
    };
    std::optional<Stoppable> work; // until the walk ends: the messages after it are no part of it
    work.emplace(*this, tr("Stop Adding Files"));
    WorkEnd end = WorkEnd::Done;
    s.run(114, [&] {
        end = runOffThread(
            *work,
            [&] {
                reportPending();
                return true;
            },
            [handover, folder, answer](const std::atomic<bool>& stop, const std::function<void()>& wake) {
                ScanResult scan = runFolderScan(folder, answer, &stop, [&](const ScanFailure& met) {
                    {
                        const std::lock_guard<std::mutex> lock(handover->lock);
                        handover->pending.push_back(met);
                    }
                    wake();
                });
                const std::lock_guard<std::mutex> lock(handover->lock);
                handover->scan = std::move(scan);
            });
    });
    work.reset();
    if (end == WorkEnd::Closed || m_closing)
        return;
    if (end == WorkEnd::Stopped) {
        // A stopped scan adds nothing: part of a tree is not what was asked for.
        s.run(132, [&] { setMousePointer(DefaultPointer); });
        showStatus(tr("Adding files stopped: no file was added."));
        return;
    }
    reportPending();
    s.run(128, [&] { ListView1->items().addRows(handover->scan.paths); });
    s.run(132, [&] { setMousePointer(DefaultPointer); });
    if (!leftOut.empty())
        m_platform.showMessage(leftOutMessage(leftOut), applicationTitle());
}

void Form1::PushButton12_Click()
{
    Statements s(m_platform, formLocation("PushButton12_Click"));
    s.run(100, [&] {
        const QStringList recorded =
            samplePathsOfRecord(Settings::read(Settings::Key::Snapshot), scrambleKey());
        QStringList listed = ListView1->items().texts();
        for (const QString& path : recorded) {
            if (FileExists(path) && !ListHoldsText(listed, path)) {
                ListView1->items().add(path);
                listed.append(path);
            }
        }
        if (m_platform.askYesNo(
                QStringLiteral("Would you like this software to open the folder where these sample "
                               "files are stored (so that you can view them before working with "
                               "them)?"),
                applicationTitle()))
            m_platform.openFolder(m_programFolder + QStringLiteral("/Samples"));
    });
}

void Form1::RecordSampleFiles()
{
    Settings::write(Settings::Key::Snapshot, ScrambleText(sampleRecord(m_programFolder), scrambleKey()));
}

} // namespace tallyfold
