#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tallyfold {

// A cell of a grid that leaves the program (CSV, the clipboard grid, a workbook): a text, or a
// count that spreadsheets should take as a number.
struct GridCell
{
    QString text; // a number's cell holds its digits here too
    std::optional<std::uint64_t> number;

    static GridCell ofText(QString text) { return {std::move(text), std::nullopt}; }
    static GridCell ofNumber(std::uint64_t n) { return {QString::number(n), n}; }
    static GridCell empty() { return {}; }
};
using GridRecord = std::vector<GridCell>;

// The value of a text written in the plain form a count takes: decimal digits only, no sign, no
// space or separator, no leading zero (except "0" itself), within 64 bits. Anything else ("007",
// "+3", "-3", "1 000", "1e3", "") is a text and stays one.
std::optional<std::uint64_t> countValue(const QString& text);

// A sub-item of the results list as a grid cell: a number when it is in a count's form.
GridCell subItemCell(const QString& text);

// Spreadsheets take a text that starts with "=", "+", "-" or "@" (or a tab or CR) as a formula.
bool startsLikeFormula(const QString& text);
// The text with an apostrophe in front when it starts like a formula, so that a spreadsheet shows
// it as text; others unchanged. Number cells never pass through here: a count is not a formula.
QString withFormulaGuard(const QString& text);

// One text as a CSV field (RFC 4180), UTF-8: guarded, and quoted (with every quote doubled) when
// it holds a comma, quote, CR or LF or was guarded.
std::string csvTextField(const QString& text);

// One CSV record, ending in CR LF: a number as its digits, a text as csvTextField.
void appendCsvRecord(std::string& out, const GridRecord& record);

// One line of tab-separated text as spreadsheets paste it as a grid, ending in CR LF: texts are
// guarded, and quoted like CSV when they hold a tab, quote, CR or LF.
void appendTabRecord(QString& out, const GridRecord& record);

} // namespace tallyfold
