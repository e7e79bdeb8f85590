#pragma once

#include <QSettings>
#include <QTemporaryDir>

namespace tallyfold {

// Points the per-user settings at a fresh temporary folder for the life of a test, so tests
// never read or change the user's own settings.
class TempSettings
{
public:
    TempSettings() { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path()); }
    QString path() const { return m_dir.path(); }
    QString file() const { return m_dir.path() + QStringLiteral("/Quarnwick/Tallyfold.ini"); }

private:
    QTemporaryDir m_dir;
};

} // namespace tallyfold
