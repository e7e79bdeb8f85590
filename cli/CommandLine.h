#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tallyfold::cli {

enum class Format { Text, Tsv, Json, Csv, Xlsx };
// list: one row per count, as the results list holds them; table: one row per file and one
// column per entry, with totals.
enum class Layout { List, Table };

// Where one entry or a list of entries comes from, kept in command-line order.
struct EntrySource
{
    bool fromFile = false; // -f: value names a list file; -e: value is the entry itself
    std::string value;
};

struct CommandLine
{
    std::vector<EntrySource> entrySources;
    std::vector<std::string> files; // as given, bytes
    std::vector<std::string> folders;
    std::string extension = "*";
    bool separate = false;
    bool withFileName = false;
    Format format = Format::Text;
    Layout layout = Layout::List;
    std::string outputPath; // empty: standard output
    unsigned threads = 0;   // 0: one per core
    bool help = false;
    bool version = false;
};

// The options of args (program name left out), or nothing with error set to a one-line message
// that names the bad option or value.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args, std::string& error);

extern const char* const kHelpText;

} // namespace tallyfold::cli
