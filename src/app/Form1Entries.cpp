// The entry list's commands: Add Text, Load Text Entries From File, Clear List, the sample entries.
#include "app/Form1.h"

#include "common/AppTitle.h"
#include "common/ErrorReport.h"
#include "common/Paths.h"
#include "lists/ListFile.h"

#include <QMetaObject>
#include <QScopeGuard>

#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace tallyfold {

namespace {

// What the reading thread hands to the window's thread. Once the window stops waiting it sets
// abandoned: the thread then posts nothing more and stops at its next batch.
struct ListFileHandover
{
    std::mutex mutex;
    QStringList rows; // read, not yet added
    bool done = false;
    std::exception_ptr failure;
    bool abandoned = false;
};

struct Abandoned
{
};

} // namespace

void Form1::readListFileOffThread(const QString& path, const std::function<void(const QStringList&)>& addRows)
{
    auto handover = std::make_shared<ListFileHandover>();
    // Not joined: an open or a read that never returns (a FIFO without a writer) must not hold up
    // the window's closing. The thread ends by itself when the call returns, and calls back
    // nobody once abandoned.
    std::thread([handover, path, window = this] {
        const auto post = [&] { // with the mutex held
            if (!handover->abandoned)
                QMetaObject::invokeMethod(window, "workReady", Qt::QueuedConnection);
        };
        std::exception_ptr failure;
        try {
            readListFile(path, [&](const QStringList& batch) {
                std::lock_guard lock(handover->mutex);
                if (handover->abandoned)
                    throw Abandoned{};
                handover->rows += batch;
                post();
            });
        } catch (const Abandoned&) {
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(handover->mutex);
        handover->failure = failure;
        handover->done = true;
        post();
    }).detach();

    const auto stopListening = [&] {
        std::lock_guard lock(handover->mutex);
        handover->abandoned = true;
        return handover->failure;
    };
    auto onThrow = qScopeGuard([&] { stopListening(); }); // adding rows may fail
    bool done = false;
    waitFor([&] {
        QStringList rows;
        {
            std::lock_guard lock(handover->mutex);
            rows.swap(handover->rows);
            done = handover->done;
        }
        if (!rows.isEmpty())
            addRows(rows);
        return done;
    });
    onThrow.dismiss();
    const std::exception_ptr failure = stopListening();
    if (failure && !m_closing)
        std::rethrow_exception(failure);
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
    const ListFileReader offThread = [this](const QString& path, const auto& addRows) {
        readListFileOffThread(path, addRows);
    };
    for (const QString& path : paths) {
        s.run(loadStatement,
              [&] { LoadListFile(ListView2->items(), CollapseBackslashes(path), m_platform, offThread); });
        if (m_closing)
            return;
    }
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
