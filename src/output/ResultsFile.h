#pragma once

#include "components/ListModel.h"

#include <QString>

namespace tallyfold {

class Platform;
class ProgressDisplay;

// Writes the header line and one column-aligned line per ticked row to path, one byte per
// character in the 8-bit code page ("?" for a character it lacks), no byte-order mark, through
// OutputFile: a file is replaced only once it is complete and keeps its mode, owner and group; a
// FIFO or device is written into, and a FIFO without a reader is refused rather than waited for.
// The first failure is reported with the system's reason (location
// modFile.SaveListviewProperlySpaced) and ends the routine, leaving an existing file as it was.
// progress may be null.
void SaveListviewProperlySpaced(const RowTable& rows, const QString& path, ProgressDisplay* progress,
                                Platform& platform);

} // namespace tallyfold
