#include "cli/CommandLine.h"

#include <algorithm>
#include <charconv>

namespace tallyfold::cli {

const char* const kHelpText =
    R"(Usage: tallyfold-count [OPTIONS] [FILE...]
Counts how many times each entry occurs in the files: exact, case-sensitive, overlapping,
with every file read as Windows-1252 text, as the Tallyfold window counts.

Entries (at least one; kept in the order given across -e and -f):
  -e, --entry TEXT          count TEXT (UTF-8 on the command line)
  -f, --entries-file FILE   count every line of FILE, read as the window's "Load Text
                            Entries From File" reads it (CR, LF or CR LF; blank lines
                            give empty entries); a FILE with an entry longer than
                            1 MiB, more than 64 MiB or more than 4,000,000 entries is
                            refused

Files (at least one; FILE arguments first, then each folder's files in option order):
  FILE                      a file to search; '-' (once at most) reads standard input
                            in order from where it stands
      --folder DIR          add the files "Add All File(s) In Folder" adds for DIR
      --ext EXT             the extension answer for every --folder (default '*')

Counts:
      --separate            one count per file and entry (default: one count per entry
                            over all files)
      --with-filename       put the file's path and " - " before each entry (separate
                            mode, text format)
  -j, --threads N           count on N threads (default: one per core)

Output:
  -o, --output FILE         write to FILE, replacing it only once complete
                            (default: standard output)
      --format FORMAT       text (default): the file "Save Results As Text File" writes
                              with every row ticked: header "Results" and "Count",
                              aligned columns, Windows-1252 ("?" for other
                              characters), CR LF; on a terminal, control characters
                              are shown as \t, \n, \r or \xHH
                            tsv: a header line "file<TAB>entry<TAB>count", then one line
                              per row; file empty in one-count mode; UTF-8, LF; inside a
                              field a tab, LF, CR or backslash is written \t, \n, \r, \\,
                              and each byte of any other control character (C0, DEL,
                              C1) or of a name that is not UTF-8 \xHH (hex)
                            json: JSON Lines, one object per row and line:
                              {"file":"a.txt","entry":"the","count":2}
                              with "file":null in one-count mode; UTF-8, LF; control
                              characters as JSON escapes (\n, \u001b); a file name
                              that is not UTF-8 has U+FFFD for each such byte and
                              its exact bytes in "file_bytes", with the tsv escapes
                            csv: the tsv's columns as RFC 4180 CSV: header
                              "file,entry,count", comma, fields with a comma, quote,
                              CR or LF in quotes (a quote doubled), CR LF, UTF-8
                              (U+FFFD for a file name's bytes that are not UTF-8); a
                              text starting with =, +, -, @, tab or CR gets a leading
                              ' and quotes, so spreadsheets do not run it as a formula;
                              on a terminal, controls are shown as the text format
                              shows them
                            xlsx: a workbook (needs -o): the tsv's columns, counts as
                              numbers, the header row frozen, an autofilter on it
      --layout LAYOUT       list (default): one row per count, as above
                            table (text, tsv, csv, xlsx): one row per file in order,
                              one column per entry in order, counts in the cells, a
                              Total column and a Total row; header "File", the
                              entries, "Total"; a file that could not be read keeps
                              its row with empty cells; in one-count mode the Total
                              row alone. xlsx: header row and file column frozen
  -h, --help                show this help and exit
      --version             show the version and exit

Rows come in the window's order: in separate mode file by file, entries in order within
each file; in one-count mode entry by entry.

Exit status: 0 every file counted; 1 some file could not be read (each is named on
standard error, the others are still counted and printed); 2 a usage error, no entries,
no files, an unreadable or refused entries file, an unreadable folder, or output that
cannot be written.
)";

namespace {

enum class Takes { Nothing, Value };

struct OptionInfo
{
    const char* longName;
    char shortName;
    Takes takes;
};

constexpr OptionInfo kOptions[] = {
    {"entry", 'e', Takes::Value},    {"entries-file", 'f', Takes::Value},
    {"separate", 0, Takes::Nothing}, {"with-filename", 0, Takes::Nothing},
    {"folder", 0, Takes::Value},     {"ext", 0, Takes::Value},
    {"output", 'o', Takes::Value},   {"format", 0, Takes::Value},
    {"layout", 0, Takes::Value},     {"threads", 'j', Takes::Value},
    {"help", 'h', Takes::Nothing},   {"version", 0, Takes::Nothing},
};

const OptionInfo* findLong(const std::string& name)
{
    for (const OptionInfo& o : kOptions)
        if (name == o.longName)
            return &o;
    return nullptr;
}

const OptionInfo* findShort(char c)
{
    for (const OptionInfo& o : kOptions)
        if (o.shortName == c)
            return &o;
    return nullptr;
}

// Stores one option; false with error set when its value is bad.
bool apply(CommandLine& cl, const OptionInfo& o, const std::string& value, std::string& error)
{
    const std::string name = o.longName;
    if (name == "entry")
        cl.entrySources.push_back({false, value});
    else if (name == "entries-file")
        cl.entrySources.push_back({true, value});
    else if (name == "separate")
        cl.separate = true;
    else if (name == "with-filename")
        cl.withFileName = true;
    else if (name == "folder")
        cl.folders.push_back(value);
    else if (name == "ext") {
        if (value.empty()) {
            error = "empty value for '--ext' (use '*' for every file)";
            return false;
        }
        cl.extension = value;
    } else if (name == "output") {
        if (value.empty()) {
            error = "empty value for '--output'";
            return false;
        }
        cl.outputPath = value;
    } else if (name == "format") {
        if (value == "text")
            cl.format = Format::Text;
        else if (value == "tsv")
            cl.format = Format::Tsv;
        else if (value == "json")
            cl.format = Format::Json;
        else if (value == "csv")
            cl.format = Format::Csv;
        else if (value == "xlsx")
            cl.format = Format::Xlsx;
        else {
            error = "invalid value '" + value + "' for '--format' (text, tsv, json, csv or xlsx)";
            return false;
        }
    } else if (name == "layout") {
        if (value == "list")
            cl.layout = Layout::List;
        else if (value == "table")
            cl.layout = Layout::Table;
        else {
            error = "invalid value '" + value + "' for '--layout' (list or table)";
            return false;
        }
    } else if (name == "threads") {
        unsigned n = 0;
        const char* end = value.data() + value.size();
        auto [ptr, ec] = std::from_chars(value.data(), end, n);
        if (value.empty() || ec != std::errc() || ptr != end || n == 0 || n > 1024) {
            error = "invalid value '" + value + "' for '--threads' (a number from 1 to 1024)";
            return false;
        }
        cl.threads = n;
    } else if (name == "help")
        cl.help = true;
    else if (name == "version")
        cl.version = true;
    return true;
}

} // namespace

std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args, std::string& error)
{
    CommandLine cl;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            cl.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg.starts_with("--")) {
            const std::size_t eq = arg.find('=');
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OptionInfo* o = findLong(name);
            if (!o) {
                error = "unknown option '--" + name + "'";
                return std::nullopt;
            }
            std::string value;
            if (o->takes == Takes::Nothing) {
                if (eq != std::string::npos) {
                    error = "option '--" + name + "' doesn't allow a value";
                    return std::nullopt;
                }
            } else if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                error = "option '--" + name + "' requires a value";
                return std::nullopt;
            }
            if (!apply(cl, *o, value, error))
                return std::nullopt;
            continue;
        }
        // A cluster of short options; one that takes a value takes the rest of the cluster or
        // the next argument.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const OptionInfo* o = findShort(arg[k]);
            if (!o) {
                error = std::string("unknown option '-") + arg[k] + "'";
                return std::nullopt;
            }
            std::string value;
            if (o->takes == Takes::Value) {
                if (k + 1 < arg.size())
                    value = arg.substr(k + 1);
                else if (i + 1 < args.size())
                    value = args[++i];
                else {
                    error = std::string("option '-") + arg[k] + "' requires a value";
                    return std::nullopt;
                }
                k = arg.size();
            }
            if (!apply(cl, *o, value, error))
                return std::nullopt;
        }
    }
    if (cl.format == Format::Xlsx && cl.outputPath.empty()) {
        error = "'--format xlsx' needs '-o FILE' (a workbook is not written to standard output)";
        return std::nullopt;
    }
    if (cl.format == Format::Json && cl.layout == Layout::Table) {
        error = "'--layout table' is for the text, tsv, csv and xlsx formats";
        return std::nullopt;
    }
    // Two readers of one standard input would each get an arbitrary part of it.
    if (std::count(cl.files.begin(), cl.files.end(), "-") > 1) {
        error = "'-' (standard input) given more than once";
        return std::nullopt;
    }
    return cl;
}

} // namespace tallyfold::cli
