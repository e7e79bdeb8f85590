#pragma once

#include "common/ProgressDisplay.h"

#include <QCloseEvent>
#include <QWidget>

namespace tallyfold {

// A window of its own over the last run's results. Its saves may wait on a slow reader (a FIFO):
// they give up once this window was closed or the main window that owns it is closing, so that the
// program does not outlive its windows.
class ResultView : public QWidget
{
public:
    explicit ResultView(QWidget* parent) : QWidget(parent, Qt::Window) { setAttribute(Qt::WA_DeleteOnClose); }

    bool closing() const
    {
        const auto* owner = dynamic_cast<const ProgressDisplay*>(parentWidget());
        return m_closed || (owner && owner->ended());
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        m_closed = true;
        QWidget::closeEvent(event);
    }

private:
    bool m_closed = false;
};

} // namespace tallyfold
