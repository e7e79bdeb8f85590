/*
 * Turns tallyfold-count's arguments into a CommandLine and writes its help text, with both driven
 * by the one kOptions table. parseCommandLine walks the arguments in order and treats plain words
 * as files. For each option it looks up the table row by long or short name, reads the value, and
 * passes it to apply, which checks choices and numbers and stores the result. Once the last
 * argument is read, checkTogether refuses combinations that cannot work together. The first
 * problem stops everything and comes back as error text with no CommandLine, while helpText lays
 * the same table out in two columns.
 */
#include "cli/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

namespace tallyfold::cli {

namespace {

// parsing, helpText and optionTable all use this table. A row with a null long name is a section
// of help text, written exactly as it stands. An option's help holds its lines, each ending in
// '\n'; the first goes beside the option and the rest go under it. A choice option lists its
// values separated by spaces. Their order is the order of the enum values apply builds from the
// index, so reordering the words changes what each value means.
constexpr OptionInfo kOptions[] = {
    {nullptr, 0, nullptr, ValueKind::None, nullptr, false, nullptr,
     "Usage: tallyfold-count [OPTIONS] [FILE...]\n"
     "Counts how many times each entry occurs in the files, overlapping, as the Tallyfold window\n"
     "counts: by default exact and case-sensitive, with every file read as Windows-1252 text.\n"
     "\n"
     "Entries (at least one; kept in the order given across -e and -f):\n"},
    {"entry", 'e', "TEXT", ValueKind::Text, nullptr, true, "count TEXT", //
     "count TEXT (UTF-8 on the command line)\n"},
    {"entries-file", 'f', "FILE", ValueKind::File, nullptr, true, "count every line of FILE",
     "count every line of FILE ('-': standard input; no FILE\n"
     "argument may then be '-'), as grep -f and sort read lines:\n"
     "a line ends at LF, CR LF or CR; the line end after the last\n"
     "line makes no entry; an empty line is skipped (said once on\n"
     "standard error) unless --keep-empty. Read in the --encoding.\n"
     "A FILE with an entry longer than 1 MiB, more than 64 MiB or\n"
     "more than 4,000,000 entries is refused. The window's \"Load\n"
     "Text Entries From File\" differs: there a line ends only at\n"
     "CR or CR LF and is then cut at each LF, so an LF after the\n"
     "last line gives one more, empty entry, and an empty line is\n"
     "always an entry\n"},
    {"keep-empty", 0, nullptr, ValueKind::None, nullptr, false, "an empty line of a -f FILE is an entry",
     "an empty line of a -f FILE is the empty entry (found at\n"
     "every position of every file)\n"},
    {nullptr, 0, nullptr, ValueKind::None, nullptr, false, nullptr,
     "\n"
     "Files (at least one; FILE arguments first, then the --files-from lists', then each\n"
     "folder's files, each kind in option order):\n"
     "  FILE                      a file to search; '-' (once at most) reads standard input\n"
     "                            in order from where it stands\n"},
    {"files-from", 0, "FILE", ValueKind::File, nullptr, true, "add the files named in FILE",
     "add the files named in FILE ('-': standard input; no FILE\n"
     "argument may then be '-'), one per line as find -print\n"
     "writes them: only LF ends a name, so a CR before it is part\n"
     "of the name (a list written with CR LF names files whose\n"
     "names end in CR); an empty line names no file; the last\n"
     "name needs no LF. Names are bytes, kept as they are; '-'\n"
     "in a list is the file named '-'\n"},
    {"null", '0', nullptr, ValueKind::None, nullptr, false, "--files-from lists are NUL-separated",
     "the --files-from lists' names end in NUL, as find -print0\n"
     "writes them (names holding LF need this)\n"},
    {"folder", 0, "DIR", ValueKind::Folder, nullptr, true, "add the files of DIR and its subfolders",
     "add the files \"Add All File(s) In Folder\" adds for DIR\n"},
    {"ext", 0, "EXT", ValueKind::Text, nullptr, false, "the extension answer for every --folder",
     "the extension answer for every --folder (default '*')\n"},
    {nullptr, 0, nullptr, ValueKind::None, nullptr, false, nullptr, "\nMatching:\n"},
    {"encoding", 0, "ENC", ValueKind::Choice, "1252 utf-8 auto", false,
     "how files and -f lists are read as text",
     "how the files and the -f lists are read as text:\n"
     "1252 (default): Windows-1252, one byte one character\n"
     "utf-8: UTF-8 (a leading UTF-8 byte-order mark is not\n"
     "  text); bytes that are not UTF-8 match nothing\n"
     "auto: per file, a byte-order mark decides (UTF-8, UTF-16\n"
     "  LE or BE), else UTF-8 when every byte is valid UTF-8,\n"
     "  else Windows-1252; in one count, files of different\n"
     "  encodings meet as characters\n"},
    {"ignore-case", 'i', nullptr, ValueKind::None, nullptr, false, "letter case does not matter",
     "letter case does not matter (Unicode simple case folding,\n"
     "one character for one: accented capitals match their\n"
     "small letters, the three Greek sigmas match, the sharp s\n"
     "does not match \"ss\")\n"},
    {"word", 'w', nullptr, ValueKind::None, nullptr, false, "whole words only",
     "whole words: an occurrence does not count where a word\n"
     "character (letter, digit or \"_\") outside it is glued to\n"
     "its first or last character, if that one is a word\n"
     "character too; a file's start and end are not word\n"
     "characters\n"},
    {nullptr, 0, nullptr, ValueKind::None, nullptr, false, nullptr, "\nCounts:\n"},
    {"separate", 0, nullptr, ValueKind::None, nullptr, false, "one count per file and entry",
     "one count per file and entry (default: one count per entry\n"
     "over all files)\n"},
    {"with-filename", 0, nullptr, ValueKind::None, nullptr, false, "put the file's path before each entry",
     "put the file's path and \" - \" before each entry (separate\n"
     "mode, text format)\n"},
    {"threads", 'j', "N", ValueKind::Number, nullptr, false, "count on N threads",
     "count on N threads (default: one per core)\n"},
    {"quiet", 'q', nullptr, ValueKind::None, nullptr, false, "no progress line",
     "no progress line (shown on standard error when it is a\n"
     "terminal and the run lasts over a second)\n"},
    {nullptr, 0, nullptr, ValueKind::None, nullptr, false, nullptr,
     "\n"
     "Rows (every format; for the table layout see --layout):\n"},
    {"sort", 0, "KEY", ValueKind::Choice, "count entry file", false, "order of the rows",
     "count: the largest count first; entry: by entry; file:\n"
     "by file name (entries and names in byte order, as with\n"
     "LC_ALL=C sort); ties keep the window's order, which is\n"
     "also the default\n"},
    {"top", 0, "N", ValueKind::Number, nullptr, false, "only the first N rows",
     "only the first N rows, after --sort\n"},
    {"min-count", 0, "N", ValueKind::Number, nullptr, false, "leave out rows whose count is below N",
     "leave out rows whose count is below N (--min-count 1\n"
     "hides the zeros): in one-count mode each entry's total, in\n"
     "separate mode each file's count\n"},
    {nullptr, 0, nullptr, ValueKind::None, nullptr, false, nullptr, "\nOutput:\n"},
    {"output", 'o', "FILE", ValueKind::File, nullptr, false, "write to FILE",
     "write to FILE, replacing it only once complete\n"
     "(default: standard output)\n"},
    {"format", 0, "FORMAT", ValueKind::Choice, "text tsv json csv xlsx partial", false, "output format",
     "text (default): the file \"Save Results As Text File\" writes\n"
     "  with every row ticked: header \"Results\" and \"Count\",\n"
     "  aligned columns, Windows-1252 (\"?\" for other\n"
     "  characters; UTF-8 with --encoding utf-8 or auto), CR LF;\n"
     "  on a terminal, control characters are shown as \\t, \\n,\n"
     "  \\r or \\xHH\n"
     "tsv: a header line \"file<TAB>entry<TAB>count\", then one line\n"
     "  per row; file empty in one-count mode; UTF-8, LF; inside a\n"
     "  field a tab, LF, CR or backslash is written \\t, \\n, \\r, \\\\,\n"
     "  and each byte of any other control character (C0, DEL,\n"
     "  C1) or of a name that is not UTF-8 \\xHH (hex)\n"
     "json: JSON Lines, one object per row and line:\n"
     "  {\"file\":\"a.txt\",\"entry\":\"the\",\"count\":2}\n"
     "  with \"file\":null in one-count mode; UTF-8, LF; control\n"
     "  characters as JSON escapes (\\n, \\u001b); a file name\n"
     "  that is not UTF-8 has U+FFFD for each such byte and\n"
     "  its exact bytes in \"file_bytes\", with the tsv escapes\n"
     "csv: the tsv's columns as RFC 4180 CSV: header\n"
     "  \"file,entry,count\", comma, fields with a comma, quote,\n"
     "  CR or LF in quotes (a quote doubled), CR LF, UTF-8\n"
     "  (U+FFFD for a file name's bytes that are not UTF-8); a\n"
     "  text starting with =, +, -, @, tab or CR gets a leading\n"
     "  ' and quotes, so spreadsheets do not run it as a formula;\n"
     "  on a terminal, controls are shown as the text format\n"
     "  shows them\n"
     "xlsx: a workbook (needs -o): the tsv's columns, counts as\n"
     "  numbers, the header row frozen, an autofilter on it\n"
     "partial: the run over one shard of the files, for --merge\n"
     "  (partial-format.md in the documentation, e.g.\n"
     "  /usr/share/doc/tallyfold): the entries and options, each\n"
     "  file's counts or why it was not read, in one-count mode\n"
     "  the totals and the text at the run's two ends; written\n"
     "  even with no files\n"},
    {"null-data", 'z', nullptr, ValueKind::None, nullptr, false, "tsv rows end in NUL instead of LF",
     "tsv: each row, the header included, ends in NUL instead of\n"
     "LF, and the fields are written as they are (file names\n"
     "byte for byte, entries in UTF-8) except that a tab, NUL or\n"
     "backslash is written \\t, \\0 or \\\\, for xargs -0, sort -z,\n"
     "cut -z; on a terminal, the tsv escapes as without it\n"},
    {"layout", 0, "LAYOUT", ValueKind::Choice, "list table", false, "one row per count, or a table",
     "list (default): one row per count, as above\n"
     "table (text, tsv, csv, xlsx): one row per file in order,\n"
     "  one column per entry in order, counts in the cells, a\n"
     "  Total column and a Total row; header \"File\", the\n"
     "  entries, \"Total\"; a file that could not be read keeps\n"
     "  its row with empty cells; in one-count mode the Total\n"
     "  row alone. xlsx: header row and file column frozen.\n"
     "  --top N keeps the N entries with the largest totals\n"
     "  (ties: the earlier entry); --sort count orders the\n"
     "  entry columns and the file rows by their totals (a file\n"
     "  not read last), entry the columns, file the rows; a\n"
     "  Total stays last and counts every entry; --min-count\n"
     "  keeps every row and column and leaves a cell below N\n"
     "  blank (the files' cells, or in one-count mode the\n"
     "  totals)\n"},
    {nullptr, 0, nullptr, ValueKind::None, nullptr, false, nullptr, "\nShards:\n"},
    {"merge", 0, nullptr, ValueKind::None, nullptr, false, "merge partials in shard order",
     "the FILE arguments are partials (--format partial) of runs\n"
     "over shards of the files, in shard order ('-': standard\n"
     "input, which may hold several one after another): writes,\n"
     "in any format, what one run over all their files in that\n"
     "order writes, names the files that were not read and\n"
     "exits as it would. Entries, matching options and mode\n"
     "come from the partials, which must agree on them\n"},
    {"help", 'h', nullptr, ValueKind::None, nullptr, false, "show this help and exit", //
     "show this help and exit\n"},
    {"version", 0, nullptr, ValueKind::None, nullptr, false, "show the version and exit",
     "show the version and exit\n"},
    // Written into the build by the build itself; of no use to a person at the command line.
    {"completion", 0, "SHELL", ValueKind::Choice, "bash zsh", false, nullptr, nullptr},
    {nullptr, 0, nullptr, ValueKind::None, nullptr, false, nullptr,
     "\n"
     "Without --sort, rows come in the window's order: in separate mode file by file, entries in\n"
     "order within each file; in one-count mode entry by entry.\n"
     "\n"
     "With the default encoding, an entry that holds a character outside ASCII and a file whose\n"
     "first block looks like UTF-8 text bring one note on standard error that names --encoding.\n"
     "\n"
     "Exit status: 0 every file counted; 1 some file could not be read (each is named on\n"
     "standard error, the others are still counted and printed); 2 a usage error, no entries,\n"
     "no files, an unreadable or refused entries file or --files-from list, an unreadable folder,\n"
     "partials that do not merge, or output that cannot be written.\n"},
};

// The column where each option's help text starts; the option head printed before it is padded to
// this width.
constexpr std::size_t kHelpColumn = 28;

// Linear search by exact long name. Section rows are skipped because their long name is null. It
// returns null for an unknown name, which parseCommandLine reports.
const OptionInfo* findLong(const std::string& name)
{
    for (const OptionInfo& o : kOptions)
        if (o.longName && name == o.longName)
            return &o;
    return nullptr;
}

// The same search by short letter. Rows without a long name are skipped, so a section row, whose
// short name is 0, is never returned.
const OptionInfo* findShort(char c)
{
    for (const OptionInfo& o : kOptions)
        if (o.longName && o.shortName == c)
            return &o;
    return nullptr;
}

// Splits the choices string at spaces; for example, "list table" gives {"list", "table"} and a
// null string gives no words.
std::vector<std::string> choicesOf(const OptionInfo& o)
{
    std::vector<std::string> words;
    std::string word;
    for (const char* p = o.choices; p && *p; ++p) {
        if (*p != ' ')
            word += *p;
        // A word ends at a space or at the string's last character, and the empty check keeps
        // doubled spaces from making empty words. With "list table", "list" is pushed at the space
        // and "table" is pushed at the final 'e', where p[1] is 0.
        if ((*p == ' ' || p[1] == 0) && !word.empty())
            words.push_back(std::exchange(word, {}));
    }
    return words;
}

// The place of value among the option's choices; false with error set when it is none of them.
bool choose(const OptionInfo& o, const std::string& value, std::size_t& index, std::string& error)
{
    // Matching is exact and case-sensitive, so "TSV" is refused.
    const std::vector<std::string> choices = choicesOf(o);
    const auto at = std::find(choices.begin(), choices.end(), value);
    if (at != choices.end()) {
        index = std::size_t(at - choices.begin());
        return true;
    }
    std::string list;
    // Joins the choices, giving "text, tsv, json, csv, xlsx or partial" for --format. There is
    // nothing before the first word, " or " before the last, and ", " before the others.
    for (std::size_t k = 0; k < choices.size(); ++k)
        list += (k == 0 ? "" : k + 1 == choices.size() ? " or " : ", ") + choices[k];
    error = "invalid value '" + value + "' for '--" + o.longName + "' (" + list + ")";
    return false;
}

// Reads value as a decimal unsigned 64-bit number into n; on failure it returns false with error
// set.
bool number(const OptionInfo& o, const std::string& value, std::uint64_t& n, std::string& error)
{
    const char* end = value.data() + value.size();
    auto [ptr, ec] = std::from_chars(value.data(), end, n);
    // from_chars takes no sign or leading space, so "-1" and " 5" fail. "10k" stops before the k
    // and fails the ptr check. A value above 2^64-1 fails with result_out_of_range, and an empty
    // value is refused outright.
    if (value.empty() || ec != std::errc() || ptr != end) {
        error = "invalid value '" + value + "' for '--" + o.longName + "' (a whole number)";
        return false;
    }
    return true;
}

// Stores one option; false with error set when its value is bad.
bool apply(CommandLine& cl, const OptionInfo& o, const std::string& value, std::string& error)
{
    // Dispatches on the long name. Repeating an option that collects (entries, folders, lists)
    // appends to it, while repeating one that holds a single value keeps the last. --sort and
    // --completion store the choice index plus one, so they never produce their enum's value 0.
    const std::string name = o.longName;
    std::size_t choice = 0;
    // Choice values are checked before anything is recorded, so a bad --format value leaves cl
    // unchanged and the error names the allowed words.
    if (o.kind == ValueKind::Choice && !choose(o, value, choice, error))
        return false;
    // These options decide how the count is done, and --merge takes them from its partials
    // instead. The first one met is remembered in countOption so checkTogether can name it in its
    // refusal.
    static const char* const kCountOptions[] = {"entry",       "entries-file", "keep-empty", "folder",
                                                "ext",         "files-from",   "null",       "encoding",
                                                "ignore-case", "word",         "separate"};
    // Only the first such option is kept; for example, "-i -e the --merge p1" reports
    // '--ignore-case'.
    if (cl.countOption.empty() &&
        std::find(std::begin(kCountOptions), std::end(kCountOptions), name) != std::end(kCountOptions))
        cl.countOption = name;
    if (name == "entry")
        cl.entrySources.push_back({false, value});
    else if (name == "entries-file")
        cl.entrySources.push_back({true, value});
    else if (name == "keep-empty")
        cl.keepEmpty = true;
    else if (name == "separate")
        cl.separate = true;
    else if (name == "with-filename")
        cl.withFileName = true;
    else if (name == "folder")
        cl.folders.push_back(value);
    else if (name == "files-from")
        cl.filesFrom.push_back(value);
    else if (name == "null")
        cl.nullLists = true;
    else if (name == "merge")
        cl.merge = true;
    else if (name == "ext") {
        // An empty --ext is refused rather than read as "every file", which is written '*'.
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
    } else if (name == "format")
        cl.format = Format(choice); // in the order of the choices
    else if (name == "layout")
        cl.layout = Layout(choice);
    else if (name == "sort")
        cl.selection.sort = SortKey(choice + 1);
    else if (name == "top" || name == "min-count") {
        // --top and --min-count share the whole-number parse, and 0 is accepted for both.
        std::uint64_t n = 0;
        if (!number(o, value, n, error))
            return false;
        if (name == "top")
            cl.selection.top = n;
        else
            cl.selection.minCount = n;
    } else if (name == "null-data")
        cl.nullData = true;
    else if (name == "threads") {
        // --threads is parsed into unsigned on its own because it has its own range. 0 and
        // anything above 1024 are refused, as are signs, spaces and trailing characters.
        unsigned n = 0;
        const char* end = value.data() + value.size();
        auto [ptr, ec] = std::from_chars(value.data(), end, n);
        if (value.empty() || ec != std::errc() || ptr != end || n == 0 || n > 1024) {
            error = "invalid value '" + value + "' for '--threads' (a number from 1 to 1024)";
            return false;
        }
        cl.threads = n;
    } else if (name == "quiet")
        cl.quiet = true;
    else if (name == "help")
        cl.help = true;
    else if (name == "version")
        cl.version = true;
    else if (name == "completion")
        cl.completion = Shell(choice + 1);
    else if (name == "encoding")
        cl.match.encoding = TextEncoding(choice); // 1252, utf-8, auto: the enum's order
    else if (name == "ignore-case")
        cl.match.ignoreCase = true;
    else if (name == "word")
        cl.match.wholeWords = true;
    // A long name that matches no branch reaches this point and is accepted with no effect.
    return true;
}

// What the options say together.
bool checkTogether(const CommandLine& cl, std::string& error)
{
    // The checks run in this order, and the first one that fails sets error, so a command line
    // with several conflicts reports only the first. The standard-input rule counts '-' among FILE
    // arguments, --files-from lists and -f files, so "-f - -" counts two and is refused.
    if (cl.format == Format::Xlsx && cl.outputPath.empty())
        error = "'--format xlsx' needs '-o FILE' (a workbook is not written to standard output)";
    else if (cl.format == Format::Json && cl.layout == Layout::Table)
        error = "'--layout table' is for the text, tsv, csv and xlsx formats";
    else if (cl.nullData && cl.format != Format::Tsv)
        error = "'--null-data' is for the tsv format";
    else if (cl.nullLists && cl.filesFrom.empty())
        error = "'--null' is for the lists of --files-from";
    else if (cl.format == Format::Partial && cl.layout == Layout::Table)
        error = "'--format partial' has no table layout (merge it with --layout table)";
    else if (cl.format == Format::Partial && !cl.selection.passesAll())
        error = "'--format partial' holds every count: give --sort, --top and --min-count to --merge";
    else if (cl.merge && !cl.countOption.empty())
        error =
            "'--" + cl.countOption + "' is not for --merge: the partials hold the entries, options and files";
    else if (cl.merge && cl.files.empty())
        error = "'--merge' needs the partials (FILE arguments, '-' for standard input)";
    // Two readers of one standard input would each get an arbitrary part of it.
    else if (std::count(cl.files.begin(), cl.files.end(), "-") +
                 std::count(cl.filesFrom.begin(), cl.filesFrom.end(), "-") +
                 std::count_if(cl.entrySources.begin(), cl.entrySources.end(),
                               [](const EntrySource& s) { return s.fromFile && s.value == "-"; }) >
             1)
        error = "'-' (standard input) given more than once";
    // Succeeds only when error is empty at this point, so error must come in empty.
    return error.empty();
}

} // namespace

// Exposes the whole table, including section rows with null long names and the hidden --completion
// row.
std::span<const OptionInfo> optionTable()
{
    return kOptions;
}

// Builds the --help text from the table, row by row in order.
std::string helpText()
{
    std::string text;
    for (const OptionInfo& o : kOptions) {
        // A section row contributes its text exactly as written, headings and closing notes alike.
        if (!o.longName) {
            text += o.help;
            continue;
        }
        // A null summary hides the option. This check comes before help is read, because
        // --completion's help is null.
        if (!o.summary)
            continue;
        // The head is "  -e, --entry TEXT" when the option has a short letter, and otherwise six
        // spaces before "--", so long names line up with those after "-x, ".
        std::string head = o.shortName ? std::string("  -") + o.shortName + ", --" : std::string("      --");
        head += o.longName;
        if (o.valueName)
            head += std::string(" ") + o.valueName;
        // Pads the head to kHelpColumn, or to one space past its end when it is longer; "  -o,
        // --output FILE" (19 characters) becomes 28.
        head.resize(std::max(head.size() + 1, kHelpColumn), ' ');
        // The first line beside the option, the others under it.
        std::string_view help = o.help;
        for (bool first = true; !help.empty(); first = false) {
            // Each piece runs through its '\n', so every help text must end in one. Without it,
            // find returns npos, end wraps to 0 and the loop makes no progress.
            const std::size_t end = help.find('\n') + 1;
            text += first ? head : std::string(kHelpColumn, ' ');
            text += help.substr(0, end);
            help.remove_prefix(end);
        }
    }
    return text;
}

// Walks args in order and applies each option as it is met, so for single-value options the last
// occurrence wins. It returns nullopt with error set at the first problem, and the combination of
// options is checked only after the last argument.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args, std::string& error)
{
    CommandLine cl;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" (standard input), an empty argument and any word not starting with '-' are
        // files. After "--" every argument is a file, so "-- -x" names a file called "-x".
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            cl.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg.starts_with("--")) {
            // Splits "--top=5" at the '=' into name "top" and value "5"; without an '=', the whole
            // rest of the argument is the name.
            const std::size_t eq = arg.find('=');
            const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const OptionInfo* o = findLong(name);
            if (!o) {
                error = "unknown option '--" + name + "'";
                return std::nullopt;
            }
            std::string value;
            // An option that takes no value refuses "--quiet=yes". An option that takes a value
            // uses the text after '=', which may be empty. Otherwise it takes the next argument
            // whatever it looks like, so "--entry --quiet" counts the text "--quiet".
            if (!o->valueName) {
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
            // Each letter is looked up on its own, so "-qi" applies --quiet and then
            // --ignore-case.
            const OptionInfo* o = findShort(arg[k]);
            if (!o) {
                error = std::string("unknown option '-") + arg[k] + "'";
                return std::nullopt;
            }
            std::string value;
            // A letter that takes a value consumes the rest of the cluster, so "-j4" gives 4 and
            // "-ef" is the entry "f", not -e followed by -f. It takes the next argument only when
            // nothing follows it in the cluster.
            if (o->valueName) {
                if (k + 1 < arg.size())
                    value = arg.substr(k + 1);
                else if (i + 1 < args.size())
                    value = args[++i];
                else {
                    error = std::string("option '-") + arg[k] + "' requires a value";
                    return std::nullopt;
                }
                // Ends the cluster, since its remaining characters were the value.
                k = arg.size();
            }
            if (!apply(cl, *o, value, error))
                return std::nullopt;
        }
    }
    // The combination rules run once every option is known, since the options they compare may
    // come in any order.
    if (!checkTogether(cl, error))
        return std::nullopt;
    return cl;
}

} // namespace tallyfold::cli
