#pragma once

#include <QString>

#include <utility>

namespace tallyfold {

class Platform;

// Location tags of the trapped routines, e.g. "Kestrune2021/08/31.Form1.PushButton6_Click". A
// module may carry its own project tag (the folder walk's is "MorvikTitle").
QString formLocation(const char* procedure);
QString moduleLocation(const char* module, const char* procedure, const char* project = "Kestrune");

// The text of the "Application Error" box for a statement that failed.
QString errorReportText(const QString& description, const QString& location, int line);

// Shows the report through the platform and returns when the user closes it.
void ErrorReport(Platform& platform, const QString& description, const QString& location, int line);

// Runs the numbered statements of one trapped routine. A statement that throws is reported once
// under this routine's location and its number; the routine then goes on with its next statement
// (run() returns false so that a routine whose behaviour ends on a failure can end).
class Statements
{
public:
    Statements(Platform& platform, QString location) : m_platform(platform), m_location(std::move(location))
    {
    }

    template <class F> bool run(int number, F&& statement)
    {
        try {
            std::forward<F>(statement)();
            return true;
        } catch (...) {
            reportCurrentException(number);
            return false;
        }
    }

    // Reports a failure that was caught elsewhere (for example on a worker thread).
    void report(int number, const QString& description);

    const QString& location() const { return m_location; }
    Platform& platform() const { return m_platform; }

private:
    void reportCurrentException(int number);

    Platform& m_platform;
    QString m_location;
};

} // namespace tallyfold
