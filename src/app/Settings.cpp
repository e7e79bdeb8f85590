#include "app/Settings.h"

#include "common/Failure.h"

#include <QSettings>

namespace tallyfold::Settings {
namespace {
const QString kGroup = QStringLiteral("Tallyfold");

QString keyPath(const QString& key)
{
    return kGroup + QLatin1Char('/') + key;
}
} // namespace

// A fresh object per access: the file is the only copy, so every reader sees every change.
QString read(const QString& key, const QString& defaultValue)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarnwick"),
                       QStringLiteral("Tallyfold"));
    const QVariant value = settings.value(keyPath(key));
    return value.isValid() ? value.toString() : defaultValue;
}

void write(const QString& key, const QString& value)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarnwick"),
                       QStringLiteral("Tallyfold"));
    settings.setValue(keyPath(key), value);
    settings.sync();
}

int toInteger(const QString& value)
{
    bool ok = false;
    const double number = value.trimmed().toDouble(&ok);
    if (!ok || number < -32768.5 || number > 32767.5)
        throw Failure(QStringLiteral("Type mismatch"));
    return qRound(number);
}

bool toTruth(const QString& value)
{
    const QString text = value.trimmed();
    if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok)
        throw Failure(QStringLiteral("Type mismatch"));
    return number != 0;
}

} // namespace tallyfold::Settings
