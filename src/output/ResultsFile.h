#pragma once

#include "components/ListModel.h"

#include <QString>

namespace tallyfold {

class Platform;
class ProgressDisplay;

// Writes the header line and one column-aligned line per ticked row to path, one byte per
// character in the 8-bit code page ("?" for a character it lacks), no byte-order mark. The file
// replaces an existing one only once it is complete, and an existing file without write
// permission is refused. The first failure is reported (location modFile.SaveListviewProperlySpaced)
// and ends the routine, leaving the file system as it was. progress may be null.
void SaveListviewProperlySpaced(const RowTable& rows, const QString& path, ProgressDisplay* progress,
                                Platform& platform);

} // namespace tallyfold
