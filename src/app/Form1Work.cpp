// Work off the window's thread: the one way the window waits for it, and Stop.
#include "app/Form1.h"

#include <QAction>
#include <QEventLoop>
#include <QMetaObject>
#include <QPushButton>
#include <QScopeGuard>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace tallyfold {

namespace {

// What a task's thread shares with the window. Once the window stops listening (window is
// null) the thread calls back nobody; the thread keeps this alive as long as it runs.
struct TaskState
{
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::mutex mutex;
    Form1* window = nullptr;
    std::exception_ptr failure;

    void wake()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (window)
            QMetaObject::invokeMethod(window, "workReady", Qt::QueuedConnection);
    }
    void stopListening()
    {
        stop = true;
        const std::lock_guard<std::mutex> lock(mutex);
        window = nullptr;
    }
};

} // namespace

Form1::Stoppable::Stoppable(Form1& window, QString stopCaption, std::function<void()> stop)
    : m_window(window), m_stopCaption(std::move(stopCaption)), m_stop(std::move(stop))
{
    m_window.m_works.push_back(this);
    m_window.updateRunControls();
}

Form1::Stoppable::~Stoppable()
{
    auto& works = m_window.m_works;
    works.erase(std::remove(works.begin(), works.end(), this), works.end());
    m_window.updateRunControls();
}

void Form1::Stoppable::requestStop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    if (m_stop)
        m_stop();
}

Form1::WorkEnd Form1::runOffThread(Stoppable& work, const std::function<bool()>& done, const Task& task)
{
    std::shared_ptr<TaskState> state;
    if (task) {
        state = std::make_shared<TaskState>();
        state->window = this;
        // Not joined: a call that never returns must not hold the window. The thread owns its
        // copy of the task and the state.
        std::thread([state, task] {
            try {
                task(state->stop, [state] { state->wake(); });
            } catch (...) {
                const std::lock_guard<std::mutex> lock(state->mutex);
                state->failure = std::current_exception();
            }
            state->finished = true;
            state->wake();
        }).detach();
    }
    // However the wait ends (a throw from done() included), the thread is told to stop and no
    // longer wakes the window; after its end that changes nothing.
    const auto stopThread = qScopeGuard([&] {
        if (state)
            state->stopListening();
    });
    for (;;) {
        // Closing ends everything at once; Stop still takes what is done.
        if (m_closing)
            return WorkEnd::Closed;
        // A wake-up taken by a nested loop while done() ran (a report box has one) is counted
        // here, so it is not waited for again.
        const int wakes = m_wakes;
        const bool finished = !state || state->finished;
        if (done() && finished) {
            if (state && state->failure)
                std::rethrow_exception(state->failure);
            return WorkEnd::Done;
        }
        if (m_closing)
            return WorkEnd::Closed;
        if (work.stopped())
            return WorkEnd::Stopped;
        if (m_wakes != wakes)
            continue;
        QEventLoop loop;
        m_waits.push_back(&loop);
        const int left = loop.exec();
        m_waits.erase(std::find(m_waits.begin(), m_waits.end(), &loop));
        // The application is leaving every event loop for good: waiting again would only spin.
        if (left < 0)
            return WorkEnd::Closed;
    }
}

void Form1::stopWork()
{
    // A copy: a stop may end a work, and with it its entry.
    const std::vector<Stoppable*> works = m_works;
    for (Stoppable* work : works)
        work->requestStop();
    for (QEventLoop* wait : m_waits)
        wait->quit();
}

void Form1::startOrStop()
{
    if (m_works.empty())
        PushButton2_Click();
    else
        stopWork();
}

void Form1::updateRunControls()
{
    // While work runs the Start button stops it, and says what it stops (the latest work's).
    const bool working = !m_works.empty();
    PushButtons[1]->setText(working ? m_works.back()->stopCaption() : QStringLiteral("Start Counting"));
    if (auto* stop = findChild<QAction*>(QStringLiteral("actionStop")))
        stop->setEnabled(working);
    if (auto* start = findChild<QAction*>(QStringLiteral("actionStart")))
        start->setEnabled(!m_runInProgress);
}

} // namespace tallyfold
