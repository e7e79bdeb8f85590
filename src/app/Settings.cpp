#include "app/Settings.h"

#include "common/Failure.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallyfold::Settings {
namespace {
struct KeyInfo
{
    Key key;
    const char* name;
    const char* defaultValue;
};

// Indexed by Key; the static_assert below keeps the order honest.
constexpr KeyInfo kKeys[] = {
    {Key::Snapshot, "Snapshot", ""},
    {Key::Check1, "Check1", "1"},
    {Key::Option1, "Option1", "1"},
    {Key::Option2, "Option2", "0"},
    {Key::Extension, "Extension", "*"},
    {Key::LastFolder, "LastFolder", ""},
    {Key::WindowGeometry, "WindowGeometry", ""},
    {Key::ColumnSplitter, "ColumnSplitter", ""},
    {Key::ListSplitter, "ListSplitter", ""},
    {Key::ListView1Columns, "ListView1Columns", ""},
    {Key::ListView2Columns, "ListView2Columns", ""},
    {Key::ListView3Columns, "ListView3Columns", ""},
    {Key::Encoding, "Encoding", "Windows-1252"},
    {Key::IgnoreCase, "IgnoreCase", "False"},
    {Key::WholeWords, "WholeWords", "False"},
};

constexpr bool inEnumOrder()
{
    for (std::size_t i = 0; i < std::size(kKeys); ++i)
        if (static_cast<std::size_t>(kKeys[i].key) != i)
            return false;
    return true;
}
static_assert(inEnumOrder() && std::size(kKeys) == static_cast<std::size_t>(Key::WholeWords) + 1,
              "one table row per key, in the enum's order");

const KeyInfo& info(Key key)
{
    return kKeys[static_cast<std::size_t>(key)];
}

QString keyPath(Key key)
{
    return QStringLiteral("Tallyfold/") + keyName(key);
}

QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// QSettings says only that the file could not be written. The operating system's reason is found
// by trying what a save needs: the file itself must open for writing, and its folder must take a
// new file (written beside the old one and renamed over it) with some bytes in it.
QString writeFailureReason(const QString& file)
{
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0)
        ::close(fd);
    else if (errno != ENOENT)
        return systemReason(errno); // a folder in its place, no write permission, read-only
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    struct stat st
    {
    };
    if (::stat(folder.constData(), &st) != 0) // the folder is missing: it could not be made
        return systemReason(::mkdir(folder.constData(), 0700) == 0 ? EIO : errno);
    QByteArray probe = folder + "/.tallyfold-XXXXXX";
    const int tmp = ::mkstemp(probe.data());
    if (tmp < 0)
        return systemReason(errno);
    const bool written = ::write(tmp, "\n", 1) == 1;
    const int code = errno;
    ::close(tmp);
    ::unlink(probe.constData());
    return systemReason(written ? EIO : code);
}
} // namespace

QString keyName(Key key)
{
    return QString::fromLatin1(info(key).name);
}

// A fresh object per access: the file is the only copy, so every reader sees every change.
QString read(Key key)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarnwick"),
                       QStringLiteral("Tallyfold"));
    const QVariant value = settings.value(keyPath(key));
    return value.isValid() ? value.toString() : QString::fromLatin1(info(key).defaultValue);
}

void write(Key key, const QString& value)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarnwick"),
                       QStringLiteral("Tallyfold"));
    settings.setValue(keyPath(key), value);
    settings.sync();
    // A write that did not reach the file fails the statement that made it. (A FormatError means
    // only that the old file could not be read; the new one was written.)
    if (settings.status() == QSettings::AccessError)
        throw Failure(writeFailureReason(settings.fileName()));
}

QString filePath()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quarnwick"),
                     QStringLiteral("Tallyfold"))
        .fileName();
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

QString fromEncoding(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::Utf8:
        return QStringLiteral("UTF-8");
    case TextEncoding::Automatic:
        return QStringLiteral("Automatic");
    case TextEncoding::Windows1252:
        break;
    }
    return QStringLiteral("Windows-1252");
}

TextEncoding toEncoding(const QString& value)
{
    for (const TextEncoding e : {TextEncoding::Utf8, TextEncoding::Automatic})
        if (value.trimmed().compare(fromEncoding(e), Qt::CaseInsensitive) == 0)
            return e;
    return TextEncoding::Windows1252;
}

MatchOptions matchOptions()
{
    auto truth = [](Key key) {
        try {
            return toTruth(read(key));
        } catch (const Failure&) {
            return false;
        }
    };
    return MatchOptions{toEncoding(read(Key::Encoding)), truth(Key::IgnoreCase), truth(Key::WholeWords)};
}

} // namespace tallyfold::Settings
