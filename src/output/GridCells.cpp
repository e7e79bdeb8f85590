/*
 * Turns grid cells into CSV and tab-separated text. countValue decides whether a text has a
 * count's plain form, and subItemCell uses it to type list cells as numbers. quotedField holds the
 * shared rule for text fields: first guard a formula-like start with an apostrophe, then quote and
 * double the inner quotes when a special character appears or the text was guarded. The CSV and
 * tab forms differ only in their separator, their special characters and the text type they
 * produce.
 */
#include "output/GridCells.h"

#include <limits>

namespace tallyfold {

std::optional<std::uint64_t> countValue(const QString& text)
{
    // Leading zeros are refused so that "007" stays a text and keeps its zeros; "0" alone passes
    // because its size is 1.
    if (text.isEmpty() || (text.size() > 1 && text[0] == QLatin1Char('0')))
        return std::nullopt;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const std::uint64_t digit = std::uint64_t(c.unicode() - u'0');
        // value*10 + digit fits exactly when value <= (max - digit)/10. For the maximum,
        // 18446744073709551615, the last step has value 1844674407370955161 and digit 5, equal to
        // the bound, so it passes. A final 6 lowers the bound to 1844674407370955160 and fails.
        if (value > (kMax - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

GridCell subItemCell(const QString& text)
{
    if (const std::optional<std::uint64_t> n = countValue(text))
        return GridCell::ofNumber(*n);
    return GridCell::ofText(text);
}

bool startsLikeFormula(const QString& text)
{
    if (text.isEmpty())
        return false;
    switch (text[0].unicode()) {
    case u'=':
    case u'+':
    case u'-':
    case u'@':
    case u'\t':
    case u'\r':
        return true;
    default:
        return false;
    }
}

QString withFormulaGuard(const QString& text)
{
    return startsLikeFormula(text) ? QLatin1Char('\'') + text : text;
}

namespace {

// A text field: guarded, then quoted when it holds one of the special characters or was guarded.
template <class Text, class Special>
Text quotedField(const QString& text, Special isSpecial, Text (*convert)(const QString&))
{
    const bool guarded = startsLikeFormula(text);
    const QString value = guarded ? QLatin1Char('\'') + text : text;
    // A guarded text is quoted even when it holds no special character.
    bool quote = guarded;
    for (const QChar c : value)
        quote = quote || isSpecial(c);
    if (!quote)
        return convert(value);
    QString quoted;
    quoted.reserve(value.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : value) {
        if (c == QLatin1Char('"'))
            quoted += QLatin1Char('"');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return convert(quoted);
}

std::string toUtf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

QString same(const QString& text)
{
    return text;
}

} // namespace

std::string csvTextField(const QString& text)
{
    const auto special = [](QChar c) {
        return c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\r') ||
               c == QLatin1Char('\n');
    };
    return quotedField<std::string>(text, special, &toUtf8);
}

void appendCsvRecord(std::string& out, const GridRecord& record)
{
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i > 0)
            out += ',';
        const GridCell& cell = record[i];
        // Numbers go out as bare digits, never guarded or quoted, since a count cannot start like
        // a formula.
        if (cell.number)
            out += std::to_string(*cell.number);
        else
            out += csvTextField(cell.text);
    }
    out += "\r\n";
}

void appendTabRecord(QString& out, const GridRecord& record)
{
    // The tab form treats a tab, not a comma, as special, so commas in tab text stay unquoted.
    const auto special = [](QChar c) {
        return c == QLatin1Char('\t') || c == QLatin1Char('"') || c == QLatin1Char('\r') ||
               c == QLatin1Char('\n');
    };
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i > 0)
            out += QLatin1Char('\t');
        const GridCell& cell = record[i];
        out += cell.number ? QString::number(*cell.number) : quotedField<QString>(cell.text, special, &same);
    }
    out += QLatin1String("\r\n");
}

} // namespace tallyfold
