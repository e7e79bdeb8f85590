#include "lists/SampleData.h"

#include "common/BuildConfig.h"
#include "common/Codec1252.h"
#include "common/Failure.h"
#include "components/FileSystem.h"
#include "lists/FolderScan.h"

namespace tallyfold {

namespace {

int codeOf(QChar ch)
{
    const int code = byteOf1252(ch.unicode());
    if (code < 0)
        throw Failure(QStringLiteral("Invalid procedure call or argument"));
    return code;
}

template <class Step> QString walkWithKey(const QString& text, const QString& key, Step step)
{
    if (key.isEmpty())
        throw Failure(QStringLiteral("Invalid procedure call or argument"));
    QString result;
    result.reserve(text.size());
    qsizetype k = 0;
    for (const QChar ch : text) {
        const int v = step(codeOf(ch), codeOf(key[k]));
        k = (k + 1) % key.size();
        result.append(decode1252(static_cast<unsigned char>(v)));
    }
    return result;
}

} // namespace

QString scrambleKey()
{
    return QString::fromUtf8(TALLYFOLD_SCRAMBLE_KEY);
}

QString ScrambleText(const QString& text, const QString& key)
{
    return walkWithKey(text, key, [](int a, int b) {
        const int v = a + b;
        return v > 255 ? v - 255 : v;
    });
}

QString UnscrambleText(const QString& text, const QString& key)
{
    return walkWithKey(text, key, [](int a, int b) {
        const int v = a - b;
        return v < 1 ? v + 255 : v;
    });
}

QString sampleRecord(const QString& programFolder)
{
    const QString folder = programFolder + QStringLiteral("/Samples/");
    QStringList names;
    try {
        names = ListFilesInFolder(folder, QStringLiteral("*.*"));
    } catch (const FsError&) {
        return {}; // no sample folder: nothing to record
    }
    QStringList paths;
    for (const QString& name : std::as_const(names)) {
        const QString path = folder + name;
        if (!path.contains(QLatin1Char('|')) && encode1252Exact(path))
            paths.append(path);
    }
    return paths.join(QLatin1Char('|'));
}

QStringList samplePathsOfRecord(const QString& scrambled, const QString& key)
{
    const QString record = UnscrambleText(scrambled, key);
    if (record.isEmpty())
        return {};
    return record.split(QLatin1Char('|'));
}

} // namespace tallyfold
