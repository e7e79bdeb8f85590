#pragma once

// Holding a window's work open and acting while its handler waits: what the tests of Stop and of
// closing the window share.

#include "app/Form1.h"

#include <QFile>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <functional>

#include <sys/stat.h>

namespace tallyfold {

// Makes a FIFO at path that nobody writes to: opening it for reading waits for good.
inline QString silentFifo(const QString& path)
{
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        qFatal("cannot make %s", qPrintable(path));
    return path;
}

// Runs act once, as soon as ready() holds, from the window's own event handling (while a
// handler waits in its nested loop). Checks every few milliseconds from construction on.
class WhenReady
{
public:
    WhenReady(std::function<bool()> ready, std::function<void()> act)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, ready = std::move(ready), act = std::move(act)] {
            if (!ready())
                return;
            m_timer.stop();
            act();
        });
        m_timer.start(5);
    }
    WhenReady(const WhenReady&) = delete;
    WhenReady& operator=(const WhenReady&) = delete;

private:
    QTimer m_timer;
};

// Holds once a count has come to the file of that name and waits for it (the bar names it).
inline std::function<bool()> countReaches(const Form1& form, const QString& fileName)
{
    return [&form, caption = QStringLiteral("Processing: ") + fileName] {
        return form.progressCaption() == caption;
    };
}

} // namespace tallyfold
