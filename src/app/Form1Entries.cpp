// The entry list's commands: Add Text, Load Text Entries From File, Clear List, the sample entries.
#include "app/Form1.h"
#include "app/Settings.h"

#include "common/AppTitle.h"
#include "common/ErrorReport.h"
#include "common/Paths.h"
#include "lists/ListFile.h"

#include <QScopeGuard>

#include <memory>
#include <mutex>

namespace tallyfold {

void Form1::readListFileOffThread(Stoppable& work, const QString& path,
                                  const std::function<void(const QStringList&)>& addRows,
                                  TextEncoding encoding)
{
    // What the reading thread hands over: rows read, not yet added.
    struct Handover
    {
        std::mutex mutex;
        QStringList rows;
    };
    struct NoLongerWanted
    {
    };
    const auto handover = std::make_shared<Handover>();
    runOffThread(
        work,
        [&] {
            QStringList rows;
            {
                const std::lock_guard<std::mutex> lock(handover->mutex);
                rows.swap(handover->rows);
            }
            if (!rows.isEmpty())
                addRows(rows);
            return true;
        },
        [handover, path, encoding](const std::atomic<bool>& stop, const std::function<void()>& wake) {
            readListFile(
                path,
                [&](const QStringList& batch) {
                    if (stop) // the window no longer waits: stop at the next batch
                        throw NoLongerWanted{};
                    {
                        const std::lock_guard<std::mutex> lock(handover->mutex);
                        handover->rows += batch;
                    }
                    wake();
                },
                encoding);
        });
}

void Form1::PushButton6_Click()
{
    Statements s(m_platform, formLocation("PushButton6_Click"));
    QString answer;
    s.run(100, [&] {
        answer = m_platform.inputText(QStringLiteral("Enter keyword to add: "), applicationTitle(), {});
    });
    if (answer.isEmpty()) // 102
        return;
    s.run(104, [&] { ListView2->items().add(answer); });
}

void Form1::PushButton3_Click()
{
    // The window handles clicks while a list file is read; a second load inside the first would
    // mix the two files' rows, so it is not started.
    if (m_loadInProgress)
        return;
    m_loadInProgress = true;
    const auto loadEnds = qScopeGuard([this] { m_loadInProgress = false; });
    Statements s(m_platform, formLocation("PushButton3_Click"));
    QStringList chosen;
    s.run(108, [&] {
        chosen =
            m_platform.openFiles(QStringLiteral("Load List(s) - Hold Ctrl to select multiple list files"),
                                 {{QStringLiteral("Text Files (*.txt)"), QStringLiteral("*.txt")},
                                  {QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}});
    });
    if (chosen.isEmpty()) // 110
        return;
    loadEntryFiles(s, chosen);
}

void Form1::loadEntryFiles(Statements& s, const QStringList& paths)
{
    s.run(114, [&] { setMousePointer(BusyPointer); });
    // One chosen file is loaded at statement 120, several one by one at 134.
    const int loadStatement = paths.size() == 1 ? 120 : 134;
    // Stop ends the loading: the rows read so far stay, the files after it are not read.
    Stoppable work(*this, tr("Stop Loading Entries"));
    const TextEncoding encoding = Settings::matchOptions().encoding; // list files read as counted files
    const ListFileReader offThread = [&](const QString& path, const auto& addRows) {
        readListFileOffThread(work, path, addRows, encoding);
    };
    for (const QString& path : paths) {
        s.run(loadStatement,
              [&] { LoadListFile(ListView2->items(), CollapseBackslashes(path), m_platform, offThread); });
        if (m_closing)
            return;
        if (work.stopped()) {
            showStatus(tr("Loading entries stopped: the entries read so far were added."));
            break;
        }
    }
    // Rows that came close behind the last ones wait for the views' next batch; a load that ends
    // shows all of them now.
    ListView2->items().showPendingRows();
    s.run(138, [&] { setMousePointer(DefaultPointer); });
}

void Form1::PushButton5_Click()
{
    Statements s(m_platform, formLocation("PushButton5_Click"));
    s.run(100, [&] { ListView2->items().clear(); });
}

void Form1::PushButton10_Click()
{
    Statements s(m_platform, formLocation("PushButton10_Click"));
    s.run(100, [&] { ListView2->items().add(QStringLiteral("e")); });
    s.run(102, [&] { ListView2->items().add(QStringLiteral("test")); });
}

} // namespace tallyfold
