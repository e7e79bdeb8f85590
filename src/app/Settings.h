#pragma once

#include <QString>

namespace tallyfold {

// The per-user settings: organization "Quarnwick", application and section "Tallyfold", an INI
// file in the user's configuration folder. Every value is read when needed and written at once;
// nothing is cached and nothing is written at exit.
namespace Settings {

QString read(const QString& key, const QString& defaultValue);
void write(const QString& key, const QString& value);

// Conversions of stored texts; a text that does not convert throws Failure("Type mismatch").
int toInteger(const QString& value);
bool toTruth(const QString& value); // True/False in any letter case, or a number (non-zero = true)
inline QString fromTruth(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

} // namespace Settings
} // namespace tallyfold
