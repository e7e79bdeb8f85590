#pragma once

#include "app/Form1.h"
#include "app/Settings.h"
#include "support/FakePlatform.h"
#include "support/TempSettings.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QSettings>
#include <QStringList>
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
    // A file of these bytes in the program folder; its path.
    QString writeFile(const QString& name, const QByteArray& bytes) const
    {
        const QString path = programFolder() + QLatin1Char('/') + name;
        writeTestFile(path, bytes);
        return path;
    }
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

// A menu command of the window by its object name; a missing one ends the test program, since
// every later step would fail for the wrong reason.
inline QAction* findAction(Form1& form, const char* name)
{
    auto* found = form.findChild<QAction*>(QLatin1String(name));
    if (!found)
        qFatal("no action %s", name);
    return found;
}

// The results list as "text=count" rows, in order.
inline QStringList resultRowTexts(Form1& form)
{
    QStringList out;
    ListModel& results = form.ListView3->items();
    for (int i = 1; i <= results.count(); ++i)
        out << results.text(i) + QLatin1Char('=') + results.subItem(i, 1);
    return out;
}

} // namespace tallyfold
