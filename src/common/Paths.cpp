#include "common/Paths.h"

#include <QByteArray>
#include <QFile>

#include <sys/stat.h>

namespace tallyfold {

bool FileExists(const QString& path)
{
    struct stat st
    {
    };
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

QString FileNameOfPath(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool IsFolder(const QString& path)
{
    struct stat st
    {
    };
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString CollapseBackslashes(const QString& path)
{
    QString out;
    out.reserve(path.size());
    for (QChar ch : path) {
        if (ch == QLatin1Char('/') && out.endsWith(QLatin1Char('/')))
            continue;
        out.append(ch);
    }
    return out;
}

bool ListHoldsText(const QStringList& texts, const QString& text)
{
    return texts.contains(text, Qt::CaseSensitive);
}

} // namespace tallyfold
