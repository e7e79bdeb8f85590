#pragma once

#include "components/ListModel.h"
#include "output/ColumnText.h"

#include <QString>

namespace tallyfold {

class Platform;
class Statements;

// A sub-item as the sheet receives it: every "=" removed.
QString withoutEquals(const QString& text);

// Hands the list to a new spreadsheet application as a new visible workbook: row 1 holds the
// headers of the columns whose first-row cell is not empty; row m + 1 holds the non-empty cells
// of row m, from column A without gaps, when the row is ticked and stays empty otherwise. The
// statements carry the command's numbers (112 to 174); each failing one is reported through s and
// the transfer goes on with the next.
void transferToSpreadsheet(const RowTable& rows, Platform& platform, Statements& s, const Yield& yield = {});

} // namespace tallyfold
