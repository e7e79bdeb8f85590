#pragma once

#include "app/Form1.h"
#include "app/Settings.h"
#include "support/FakePlatform.h"
#include "support/TempSettings.h"

#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace tallyfold {

// What a window test starts from: fresh per-user settings and an empty program folder, and a
// window started the way the program starts it.
class FormEnvironment
{
public:
    std::unique_ptr<Form1> start(FakePlatform& platform) const
    {
        auto form = std::make_unique<Form1>(platform, programFolder());
        form->Form_Load();
        return form;
    }
    QString programFolder() const { return m_programFolder.path(); }
    QString settingsFolder() const { return m_settings.path(); }
    QString settingsFile() const { return m_settings.file(); }

    // A setting as the file holds it under its own key, or "<missing>" when the key was never
    // written; read around Settings on purpose, so the file's key names are checked too.
    static QString stored(const char* key)
    {
        const QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarnwick"),
                             QStringLiteral("Tallyfold"));
        return file.value(QStringLiteral("Tallyfold/") + QLatin1String(key), QStringLiteral("<missing>"))
            .toString();
    }

private:
    TempSettings m_settings;
    QTemporaryDir m_programFolder;
};

} // namespace tallyfold
