#pragma once

#include "components/ListModel.h"
#include "output/ColumnText.h"
#include "output/CountTable.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tallyfold {

class Platform;
class SpreadsheetApplication;
class Statements;

// A sub-item as the sheet receives it: every "=" removed.
QString withoutEquals(const QString& text);

// The number a sheet receives for a text in a count's form (countValue) that it holds exactly
// (kSheetMaxExactNumber); nothing for any other text, which goes in as text.
std::optional<double> sheetNumber(const QString& text);

// A count as a number cell, or as its digits' text when it is too long for a sheet's number.
void putCount(SpreadsheetApplication& sheet, int row, int column, std::uint64_t value);

// Hands the list to a new spreadsheet application as a new visible workbook: row 1 holds the
// headers of the columns whose first-row cell is not empty; row m + 1 holds the non-empty cells
// of row m, from column A without gaps, when the row is ticked and stays empty otherwise. The
// row's text is always a text; a sub-item is a number when sheetNumber takes it. The
// statements carry the command's numbers (112 to 174); the first one that fails is reported
// through s and ends the transfer. Returns the shown workbook's path, when it has one.
QString transferToSpreadsheet(const RowTable& rows, Platform& platform, Statements& s,
                              const Yield& yield = {});

// Hands the files-by-entries table to sheet as a new visible workbook: the header row, the body
// rows in the given order (runOrder() when empty; the Total row last) with counts as numbers, the
// header row and file column frozen, an autofilter over the header and the file rows, fitted
// columns. Throws Failure at the first failing call.
void transferTableToSpreadsheet(const CountTable& table, SpreadsheetApplication& sheet,
                                const std::vector<int>& order = {}, const Yield& yield = {});

} // namespace tallyfold
