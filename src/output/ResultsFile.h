#pragma once

#include "components/ListModel.h"
#include "counting/MatchOptions.h"
#include "output/ColumnText.h"

#include <QString>

#include <functional>
#include <string>
#include <string_view>

namespace tallyfold {

class Platform;
class ProgressDisplay;

// Writes the header line and one column-aligned line per ticked row to path, one byte per
// character in the 8-bit code page ("?" for a character it lacks), or in UTF-8 when the text
// encoding chosen is another than Windows-1252; no byte-order mark either way. It goes through
// OutputFile: a file is replaced only once it is complete and keeps its mode, owner and group; a
// FIFO or device is written into, and a FIFO without a reader is refused rather than waited for.
// The first failure is reported with the system's reason (location
// modFile.SaveListviewProperlySpaced) and ends the routine, leaving an existing file as it was.
// progress may be null. Once progress has ended, it stops without a report. True when the file
// was written.
bool SaveListviewProperlySpaced(const RowTable& rows, const QString& path, ProgressDisplay* progress,
                                Platform& platform, TextEncoding encoding = TextEncoding::Windows1252);

// Writes bytes to path (a list's text, turned into the file's name by encodePath) through
// OutputFile, as the results file is written: an existing file is replaced only once complete, a
// FIFO without a reader is refused, a slow one is waited for while processEvents runs (may be
// empty). Throws Failure with the system's reason. Once ended (may be empty) holds, it stops
// where it is, leaving an existing file as it was, and returns false; true when written.
bool writeOutputBytes(const QString& path, std::string_view bytes, const std::function<void()>& processEvents,
                      const std::function<bool()>& ended = {});

// The results list as CSV (RFC 4180, UTF-8, CR LF): the header line, then one record per ticked
// row in list order, as the text file takes them. The row's text is a text; a sub-item is a number
// when it is in a count's form (countValue), a text otherwise.
std::string resultsCsv(const RowTable& rows, const Yield& yield = {});

} // namespace tallyfold
