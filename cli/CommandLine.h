#pragma once

#include "cli/RowSelection.h"
#include "counting/MatchOptions.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tallyfold::cli {

enum class Format { Text, Tsv, Json, Csv, Xlsx, Partial };
// list: one row per count, as the results list holds them; table: one row per file and one
// column per entry, with totals.
enum class Layout { List, Table };
enum class Shell { None, Bash, Zsh };

// Where one entry or a list of entries comes from, kept in command-line order.
struct EntrySource
{
    bool fromFile = false; // -f: value names a list file ("-": standard input); -e: the entry
    std::string value;
};

struct CommandLine
{
    std::vector<EntrySource> entrySources;
    bool keepEmpty = false;         // an empty line of a -f list is the empty entry
    std::vector<std::string> files; // as given, bytes
    std::vector<std::string> folders;
    std::vector<std::string> filesFrom; // --files-from lists ("-": standard input)
    bool nullLists = false;             // their names end in NUL, not LF
    bool merge = false;                 // the FILE arguments are partials to merge
    std::string countOption;            // the first option given that --merge takes from the partials
    std::string extension = "*";
    bool separate = false;
    bool withFileName = false;
    RowSelection selection;
    Format format = Format::Text;
    Layout layout = Layout::List;
    bool nullData = false;  // tsv rows end in NUL
    std::string outputPath; // empty: standard output
    unsigned threads = 0;   // 0: one per core
    bool quiet = false;     // no progress line on standard error
    MatchOptions match;     // --encoding, --ignore-case, --word
    bool help = false;
    bool version = false;
    Shell completion = Shell::None; // write the completion script for this shell
};

// The options of args (program name left out), or nothing with error set to a one-line message
// that names the bad option or value.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args, std::string& error);

// What a shell offers for an option's value.
enum class ValueKind { None, Text, Number, File, Folder, Choice };

// One line of the option table, which --help and the completion scripts are made from: an option,
// or (longName null) a text of the help between options.
struct OptionInfo
{
    const char* longName;
    char shortName;
    const char* valueName; // null: the option takes no value
    ValueKind kind;
    const char* choices; // Choice: the values, separated by spaces, in the order of their enum
    bool repeats;        // may be given more than once, each adding to the last
    const char* summary; // one line for a completion menu; null: hidden from --help and menus
    const char* help;    // what --help shows beside the option, lines ending in \n
};

std::span<const OptionInfo> optionTable();
std::string helpText();

} // namespace tallyfold::cli
