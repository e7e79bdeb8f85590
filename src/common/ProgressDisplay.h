#pragma once

#include <QString>

namespace tallyfold {

// The caption of a progress display at rest, and the one a finished routine shows.
inline QString idleProgressCaption()
{
    return QStringLiteral("Progress Bar");
}
inline QString doneProgressCaption()
{
    return QStringLiteral("Done.");
}

// A progress display with a position (0 to 100, fractional values allowed, a little over 100
// shown as full) and a caption text.
class ProgressDisplay
{
public:
    virtual ~ProgressDisplay() = default;
    virtual void setPosition(double position) = 0;
    virtual void setCaption(const QString& caption) = 0;
    // Lets the window repaint and answer clicks during a long routine.
    virtual void processEvents() = 0;
    // True once the routine is no longer wanted (its window is closing): it ends at once,
    // without a word, leaving behind what an early failure would leave.
    virtual bool ended() const { return false; }
};

} // namespace tallyfold
