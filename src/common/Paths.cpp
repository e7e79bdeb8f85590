/*
 * Converts file names between raw bytes and Qt text without loss, carrying each byte that is not
 * valid UTF-8 as a lone low surrogate. encodePath undoes decodePath, and pathForDisplay and
 * cellForDisplay make such texts readable. pathFromQtName recovers the on-disk bytes of a name Qt
 * decoded lossily by scanning folders, and qtNameablePart finds where a dialog can start. The
 * remaining helpers stat the encoded bytes.
 */
#include "common/Paths.h"

#include <QByteArray>
#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

namespace tallyfold {

namespace {

bool isEscapedByte(char16_t u)
{
    // U+DC80..U+DCFF escape bytes 0x80..0xFF; bytes below 0x80 are always valid UTF-8 and never
    // need one.
    return u >= 0xDC80 && u <= 0xDCFF;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when there is none (overlong forms,
// surrogates and values past U+10FFFF are not valid).
int validSequenceLength(const unsigned char* s, qsizetype i, qsizetype n)
{
    const unsigned char b = s[i];
    if (b < 0x80)
        return 1;
    int len;
    char32_t cp;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (i + len > n)
        return 0;
    for (int k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms and encoded surrogates show only once decoded. Example: E0 80 80 gives cp 0,
    // below 0x800, so 0 is returned and E0 is escaped alone.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return len;
}

bool entryExists(const QByteArray& path)
{
    struct stat st
    {
    };
    // lstat, so a link counts as present even when its target is missing.
    return ::lstat(path.constData(), &st) == 0;
}

// The one entry of the folder that Qt shows as shown; empty when there is none or several.
QByteArray entryShownAs(const QByteArray& folder, const QString& shown)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return {};
    QByteArray found;
    int matches = 0;
    // Stops at a second match, since two raw names that Qt shows alike cannot be told apart.
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." || QFile::decodeName(name) != shown)
            continue;
        found = name;
        if (++matches > 1)
            break;
    }
    ::closedir(dir);
    return matches == 1 ? found : QByteArray();
}

bool holdsEscapedByte(QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode()))
            ++i;
        else if (isEscapedByte(u))
            return true;
    }
    return false;
}

} // namespace

QString decodePath(const QByteArray& bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    QString out;
    out.reserve(n);
    qsizetype runStart = 0;
    qsizetype i = 0;
    while (i < n) {
        const int len = validSequenceLength(s, i, n);
        if (len > 0) {
            i += len;
            continue;
        }
        // Flushes the valid run before the bad byte, then escapes that byte alone (0xFF becomes
        // U+DCFF); decoding resumes at the next byte.
        out += QString::fromUtf8(bytes.constData() + runStart, i - runStart);
        out += QChar(char16_t(0xDC00 + s[i]));
        runStart = ++i;
    }
    out += QString::fromUtf8(bytes.constData() + runStart, n - runStart);
    return out;
}

QByteArray encodePath(const QString& path)
{
    QByteArray out;
    out.reserve(path.size());
    qsizetype runStart = 0;
    const qsizetype n = path.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = path.at(i).unicode();
        // A properly paired surrogate is a real character and is skipped whole. Only an unpaired
        // unit in U+DC80..U+DCFF turns back into its byte.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        if (!isEscapedByte(u))
            continue;
        out += QStringView(path).mid(runStart, i - runStart).toUtf8();
        out += char(u - 0xDC00);
        runStart = i + 1;
    }
    out += QStringView(path).mid(runStart).toUtf8();
    return out;
}

QString pathForDisplay(const QString& path)
{
    QString out = path;
    const qsizetype n = out.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = out.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(out.at(i + 1).unicode()))
            ++i;
        else if (QChar::isSurrogate(u))
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

QString cellForDisplay(const QString& text)
{
    QString out = pathForDisplay(text);
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        // Example: a tab (0x09) becomes U+2409 and DEL becomes U+2421.
        if (u < 0x20)
            c = QChar(char16_t(0x2400 + u));
        else if (u == 0x7F)
            c = QChar(char16_t(0x2421));
    }
    return out;
}

QString pathFromQtName(const QString& qtName)
{
    // encodePath, not QFile::encodeName: a name already in the reversible form is found as it is.
    if (qtName.isEmpty() || entryExists(encodePath(qtName)))
        return qtName;
    const QStringList parts = qtName.split(QLatin1Char('/'));
    QString resolved;
    bool lost = false; // a component was not found: nothing below it can be
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        const QString parent = resolved;
        if (i > 0)
            resolved += QLatin1Char('/');
        // Empty parts (from a leading or doubled "/"), "." and ".." are kept as given, like parts
        // that exist.
        if (lost || part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
            entryExists(encodePath(resolved + part))) {
            resolved += part;
            continue;
        }
        // The folder to scan is the current one for a relative first part. It is the root when the
        // parent is empty, which means the path began with "/". Otherwise it is the parent
        // resolved so far.
        const QByteArray folder = i == 0             ? QByteArray(".")
                                  : parent.isEmpty() ? QByteArray("/")
                                                     : encodePath(parent);
        const QByteArray raw = entryShownAs(folder, part);
        lost = raw.isEmpty();
        resolved += lost ? part : decodePath(raw);
    }
    return resolved;
}

QString qtNameablePart(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    QStringList kept;
    for (const QString& part : parts) {
        if (holdsEscapedByte(part))
            break;
        kept << part;
    }
    if (kept.size() == parts.size())
        return path;
    const QString part = kept.join(QLatin1Char('/'));
    // The root stays "/", not the empty text a dialog reads as its own default.
    return part.isEmpty() && path.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : part;
}

bool FileExists(const QString& path)
{
    struct stat st
    {
    };
    // stat follows links, so a dangling link gives false.
    return !path.isEmpty() && ::stat(encodePath(path).constData(), &st) == 0;
}

QString FileNameOfPath(const QString& path)
{
    // lastIndexOf gives -1 without a "/", so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool IsFolder(const QString& path)
{
    struct stat st
    {
    };
    return !path.isEmpty() && ::stat(encodePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString CollapseBackslashes(const QString& path)
{
    QString out;
    out.reserve(path.size());
    for (QChar ch : path) {
        // A "/" is dropped when the output already ends in one, so "a///b" becomes "a/b".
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
