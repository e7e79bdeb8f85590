/*
 * Builds and reads back the record of a program's sample files. sampleRecord lists the files of
 * the Samples folder and joins their paths with "|". ScrambleText shifts each character's
 * code-page code by a cycling key code. samplePathsOfRecord reverses this with UnscrambleText and
 * splits the paths apart. Both directions share walkWithKey and differ only in their per-character
 * step, one adding and one subtracting.
 */
#include "lists/SampleData.h"

#include "common/BuildConfig.h"
#include "common/Codec1252.h"
#include "common/Failure.h"
#include "components/FileSystem.h"
#include "lists/FolderScan.h"

namespace tallyfold {

namespace {

// A character outside the code page takes the code of "?", as the conversion to the code page
// gives it, so a hand-edited record still unscrambles (into paths that do not exist).
int codeOf(QChar ch)
{
    const int code = byteOf1252(ch.unicode());
    return code < 0 ? '?' : code;
}

// The key index wraps by modulo, so a 3-character key applies its codes 0, 1, 2, 0, 1 along the
// text. The empty key is refused first because the modulo would divide by zero. Example: code 200
// with key code 100 scrambles to 300, less 255, giving 45; unscrambling gives 45 - 100 = -55,
// below 1, so 200 again.
template <class Step> QString walkWithKey(const QString& text, const QString& key, Step step)
{
    if (key.isEmpty())
        throw Failure(QStringLiteral("Invalid procedure call or argument"));
    QString result;
    result.reserve(text.size());
    qsizetype k = 0;
    // Each character yields exactly one decoded code, so the result is as long as the text.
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
    // sizeof of a string literal counts its closing null, so a size above 1 means at least one
    // character; an empty option then fails the build instead of throwing in walkWithKey.
    static_assert(sizeof(TALLYFOLD_SCRAMBLE_KEY) > 1, "the scramble key must not be empty");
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
        // A "|" would split one path into two on reading, and a character without an exact 1252
        // code would come back as "?"; dropping both keeps every stored path readable unchanged.
        if (!path.contains(QLatin1Char('|')) && encode1252Exact(path))
            paths.append(path);
    }
    return paths.join(QLatin1Char('|'));
}

QStringList samplePathsOfRecord(const QString& scrambled, const QString& key)
{
    const QString record = UnscrambleText(scrambled, key);
    // An empty record must give no paths, because splitting an empty string yields one empty path.
    if (record.isEmpty())
        return {};
    return record.split(QLatin1Char('|'));
}

} // namespace tallyfold
