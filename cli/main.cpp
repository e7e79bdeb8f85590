// tallyfold-count: the window's counts from the command line, written as text, tsv or json.
#include "cli/CommandLine.h"
#include "cli/Completion.h"
#include "cli/RowOutput.h"
#include "common/BuildConfig.h"
#include "common/Paths.h"

#include "common/Codec1252.h"
#include "components/FileSystem.h"
#include "counting/CountRun.h"
#include "counting/RunRows.h"
#include "counting/RunTexts.h"
#include "lists/FolderScan.h"
#include "lists/LineList.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include <sys/stat.h>
#include <unistd.h>

using namespace tallyfold;
using namespace tallyfold::cli;

namespace {

constexpr int kAllCounted = 0;
constexpr int kSomeUnread = 1;
constexpr int kTrouble = 2;

// Messages name files and options as given: their control characters are shown escaped, so
// that a file name cannot drive the terminal.
void say(const std::string& message)
{
    std::fprintf(stderr, "tallyfold-count: %s\n", escapeControls(message).c_str());
}

int usageError(const std::string& message)
{
    say(message);
    std::fputs("Try 'tallyfold-count --help' for more information.\n", stderr);
    return kTrouble;
}

// The entries in command-line order; a -f list is cut as grep -f reads lines (LineList) and
// decoded as 1252, as the window decodes its list files.
bool gatherEntries(const CommandLine& cl, QStringList& entries)
{
    std::size_t skipped = 0;
    for (const EntrySource& source : cl.entrySources) {
        if (!source.fromFile) {
            entries << QString::fromUtf8(source.value);
            continue;
        }
        try {
            InputFile file = source.value == "-" ? InputFile::standardInput() : InputFile(source.value);
            const LineList list = readLineList(file, cl.keepEmpty);
            for (const std::string& entry : list.entries)
                entries << decode1252(entry);
            skipped += list.skippedEmpty;
        } catch (const std::exception& e) {
            say(source.value + ": " + e.what());
            return false;
        }
    }
    if (skipped > 0)
        say(std::to_string(skipped) + (skipped == 1 ? " empty line" : " empty lines") +
            " of the entries files skipped (--keep-empty counts each as the empty entry)");
    return true;
}

// The FILE arguments, then each folder's files in scan order. scanTrouble is set when a
// folder's scan met a failure on the way or left a folder out (each named with its reason; the
// files it found are kept).
bool gatherFiles(const CommandLine& cl, std::vector<FileName>& files, bool& scanTrouble)
{
    for (const std::string& file : cl.files)
        files.push_back({file, decodePath(QByteArray::fromStdString(file))});
    const QString extension = QString::fromLocal8Bit(cl.extension.c_str());
    for (const std::string& folder : cl.folders) {
        // A folder that is missing or is a file is a mistake in the command; one that cannot be
        // read is what the scan itself reports.
        struct stat st
        {
        };
        const bool exists = ::stat(folder.c_str(), &st) == 0;
        if ((!exists && (errno == ENOENT || errno == ENOTDIR)) || (exists && !S_ISDIR(st.st_mode))) {
            say(folder + ": " + std::strerror(exists ? ENOTDIR : errno));
            return false;
        }
        const ScanResult scan = runFolderScan(decodePath(QByteArray::fromStdString(folder)), extension);
        for (const ScanFailure& failure : scan.failures) {
            say(encodePath(failure.path).toStdString() + ": " + failure.description.toStdString());
            scanTrouble = true;
        }
        for (const QString& found : scan.paths)
            files.push_back({encodePath(found).toStdString(), found});
    }
    return true;
}

int run(const CommandLine& cl)
{
    QStringList entryTexts;
    if (!gatherEntries(cl, entryTexts))
        return kTrouble;
    std::vector<FileName> files;
    bool someUnread = false;
    if (!gatherFiles(cl, files, someUnread))
        return kTrouble;
    if (entryTexts.isEmpty())
        return usageError("no entries to count (give -e TEXT or -f FILE)");
    if (files.empty()) {
        // Folders that could not be read have been named: that, not the command, is the trouble.
        if (someUnread)
            return kSomeUnread;
        return usageError("no files to search (give FILE or --folder DIR)");
    }

    Sink sink;
    std::string error;
    if (!sink.open(cl.outputPath, error)) {
        say(cl.outputPath + ": " + error);
        return kTrouble;
    }

    std::vector<Entry> entries = entriesFromTexts(entryTexts);
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const FileName& f : files)
        paths.push_back(f.bytes);

    const bool toTerminal = sink.toTerminal();
    std::unique_ptr<RowWriter> writer = makeRowWriter(cl, sink, files, entryTexts, toTerminal);
    {
        CountRun countRun(std::move(paths), std::move(entries), RunOptions{cl.separate, cl.threads, true});
        RunRowSteps steps;
        steps.onFailure = [&](std::size_t file, const std::string& reason) {
            say(files[file].bytes + ": " + reason);
            writer->failed(file, reason);
            someUnread = true;
        };
        steps.onCounts = [&](std::size_t file, const std::vector<std::uint64_t>& counts) {
            writer->counts(file, counts);
        };
        takeRunRows(countRun, cl.separate, steps);
    }
    writer->end();
    if (!sink.finish(error)) {
        say((cl.outputPath.empty() ? std::string("standard output") : cl.outputPath) + ": " + error);
        return kTrouble;
    }
    return someUnread ? kSomeUnread : kAllCounted;
}

// The script for the build to install, through -o like any output.
int writeCompletion(const CommandLine& cl)
{
    Sink sink;
    std::string error;
    if (sink.open(cl.outputPath, error)) {
        sink.write(completionScript(cl.completion));
        if (sink.finish(error))
            return kAllCounted;
    }
    say((cl.outputPath.empty() ? std::string("standard output") : cl.outputPath) + ": " + error);
    return kTrouble;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const std::optional<CommandLine> cl = parseCommandLine(args, error);
    if (!cl)
        return usageError(error);
    if (cl->help) {
        std::fputs(helpText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? kAllCounted : kTrouble;
    }
    if (cl->version) {
        std::fputs("tallyfold-count " TALLYFOLD_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? kAllCounted : kTrouble;
    }
    if (cl->completion != Shell::None)
        return writeCompletion(*cl);
    try {
        return run(*cl);
    } catch (const std::exception& e) {
        say(e.what());
        return kTrouble;
    }
}
