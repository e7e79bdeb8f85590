// The window's Start Counting against tallyfold-count's text format on the same files, entries
// and mode, with the memory the results list holds per row.
//
// Usage: bench_window [--megabytes N] [--files N] [--copies N] [--runs N] [--mode separate|one|both]
//
// Writes a corpus with bench_corpus (beside this program) into a temporary folder, lists its
// files --copies times over (a file listed twice is counted twice, as the window does) with its
// 1,000 entries, then alternates: tallyfold-count --with-filename [--separate] to /dev/null, and
// this program in a child process that starts the window headless and clicks Start Counting.
// Prints the median of each and their ratio, and the bytes per result row the window holds
// beyond its texts' own characters.
#include "app/Form1.h"
#include "common/Failure.h"
#include "components/ListView.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tallyfold;

namespace {

constexpr double kTimeGoal = 1.2;  // the window's time over tallyfold-count's
constexpr double kBytesGoal = 150; // bytes per row beyond the texts' own characters
constexpr long kRowsGoalLimit = 3000000;

long statusKiB(const char* field)
{
    long value = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, n) == 0 && line[n] == ':')
                value = std::atol(line + n + 1);
        std::fclose(f);
    }
    return value;
}

// Starts the peak resident size afresh, so that VmHWM then tells the peak of what follows.
void resetPeak()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "bench_window: cannot read %s\n", qPrintable(path));
        std::exit(2);
    }
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
}

// Answers every box at once; the bench fails on any error report.
class BenchPlatform : public Platform
{
public:
    QStringList messages;
    QStringList errors;
    void showMessage(const QString& text, const QString&) override { messages << text; }
    bool askYesNo(const QString&, const QString&) override { return false; }
    void showErrorReport(const QString& text) override { errors << text; }
    QString inputText(const QString&, const QString&, const QString&) override { return {}; }
    QStringList openFiles(const QString&, const std::vector<FileFilter>&) override { return {}; }
    QString saveFile(const QString&, const std::vector<FileFilter>&) override { return {}; }
    QString chooseFolder(const QString&, const QString&) override { return {}; }
    void openFolder(const QString&) override {}
    void setClipboardText(const QString&) override {}
    std::unique_ptr<SpreadsheetApplication> createSpreadsheetApplication() override
    {
        throw Failure(QStringLiteral("no spreadsheet in the bench"));
    }
    std::optional<std::uint64_t> availableMemory() override { return std::nullopt; } // never ask
};

// The child: one Start Counting in a fresh window. Prints "seconds cpuSeconds rows textBytes
// peakKiB residentKiB", the memory counted from just before the click.
int windowRun(int argc, char** argv, const QString& filesList, const QString& entriesList, int copies,
              bool separate)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform's notes on what it cannot do would only clutter the table.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QApplication app(argc, argv);
    QTemporaryDir settings, programFolder;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    BenchPlatform platform;
    Form1 form(platform, programFolder.path());
    form.Form_Load();
    form.show();
    (separate ? form.Option2 : form.Option1)->click();
    form.Check1->setChecked(true);
    const QStringList files = readLines(filesList);
    const QStringList entries = readLines(entriesList);
    QStringList listed;
    for (int c = 0; c < copies; ++c)
        listed << files;
    form.ListView1->items().addRows(listed);
    form.ListView2->items().addRows(entries);
    QCoreApplication::processEvents();

    const long before = statusKiB("VmRSS");
    resetPeak();
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    form.PushButtons[1]->click(); // returns once "Done." is answered
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    QCoreApplication::processEvents(); // the view lays out and paints the last rows
    form.ListView3->scrollToBottom();
    QCoreApplication::processEvents();
    const long peak = statusKiB("VmHWM") - before;
    const long resident = statusKiB("VmRSS") - before;
    if (!platform.errors.isEmpty() || platform.messages != QStringList{QStringLiteral("Done.")}) {
        std::fprintf(stderr, "bench_window: the run did not end with \"Done.\" alone: %s\n",
                     qPrintable((platform.errors + platform.messages).join(QStringLiteral(" | "))));
        return 2;
    }
    const ListModel& results = form.ListView3->items();
    double textBytes = 0;
    for (int i = 1; i <= results.count(); ++i)
        textBytes += double(results.text(i).size() + results.subItem(i, 1).size()) * sizeof(QChar);
    std::printf("%.6f %.6f %d %.0f %ld %ld\n", seconds, cpu, results.count(), textBytes, peak, resident);
    return 0;
}

struct Child
{
    double seconds = 0;
    double cpu = 0; // user and system seconds of the whole process
    std::string out;
};

// Runs argv with stdout to a file (or /dev/null) and returns its wall time.
Child runChild(const std::vector<std::string>& args, bool keepOutput)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char outPath[] = "/tmp/tallyfold-bench-window-XXXXXX";
    const int out = keepOutput ? mkstemp(outPath) : ::open("/dev/null", O_WRONLY);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "bench_window: cannot start %s\n", argv[0]);
        std::exit(2);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Child child;
    child.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    child.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    posix_spawn_file_actions_destroy(&actions);
    if (keepOutput) {
        ::lseek(out, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out, buf, sizeof buf)) > 0)
            child.out.append(buf, std::size_t(n));
        ::unlink(outPath);
    }
    ::close(out);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_window: %s failed (status %d)\n", argv[0], status);
        std::exit(2);
    }
    return child;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    long megabytes = 488, fileCount = 300;
    int copies = 9, runs = 3;
    std::string mode = "both";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--window" && i + 4 < argc) // the child
            return windowRun(1, argv, QString::fromLocal8Bit(argv[i + 1]),
                             QString::fromLocal8Bit(argv[i + 2]), std::atoi(argv[i + 3]),
                             std::strcmp(argv[i + 4], "separate") == 0);
        if (i + 1 >= argc) {
            std::fprintf(stderr, "usage: bench_window [--megabytes N] [--files N] [--copies N] [--runs N] "
                                 "[--mode separate|one|both]\n");
            return 2;
        }
        const char* v = argv[++i];
        if (a == "--megabytes")
            megabytes = std::atol(v);
        else if (a == "--files")
            fileCount = std::atol(v);
        else if (a == "--copies")
            copies = std::atoi(v);
        else if (a == "--runs")
            runs = std::max(1, std::atoi(v));
        else if (a == "--mode")
            mode = v;
    }

    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[std::max<ssize_t>(n, 0)] = 0;
    const std::string bin = std::string(self).substr(0, std::string(self).rfind('/'));
    const std::string counter = bin + "/tallyfold-count";

    QTemporaryDir root(QStringLiteral("/tmp/tallyfold-bench-window-XXXXXX"));
    const std::string dir = root.path().toStdString();
    runChild({bin + "/bench_corpus", dir, std::to_string(megabytes), std::to_string(fileCount)}, true);
    const std::string filesList = dir + "/files-all.lst", entriesList = dir + "/entries-1000.lst";
    const QStringList files = readLines(QString::fromStdString(filesList));
    std::vector<std::string> cliArgs{counter, "--with-filename", "-f", entriesList};
    for (int c = 0; c < copies; ++c)
        for (const QString& f : files)
            cliArgs.push_back(f.toStdString());
    runChild({"/bin/sh", "-c", "cat " + dir + "/text/* > /dev/null"}, false); // warm the page cache

    double load[1] = {0};
    getloadavg(load, 1);
    std::printf("%zu files listed %d times (%ld MB), 1,000 entries; load average %.2f; median of %d runs\n",
                std::size_t(files.size()), copies, megabytes, load[0], runs);
    std::printf("%-10s %8s %9s %9s %11s %10s %14s %11s\n", "mode", "rows", "count s", "window s", "ratio",
                "cpu ratio", "bytes/row", "window MiB");
    bool ok = true;
    double lastTextPerRow = 0;
    for (const bool separate : {true, false}) {
        if ((separate && mode == "one") || (!separate && mode == "separate"))
            continue;
        std::vector<std::string> cli = cliArgs;
        if (separate)
            cli.insert(cli.begin() + 1, "--separate");
        std::vector<double> cliTimes, windowTimes, cliCpu, windowCpu, perRow;
        long rows = 0, peakKiB = 0;
        double textPerRow = 0;
        for (int r = 0; r < runs; ++r) {
            const Child c = runChild(cli, false);
            cliTimes.push_back(c.seconds);
            cliCpu.push_back(c.cpu);
            const Child w = runChild({self, "--window", filesList, entriesList, std::to_string(copies),
                                      separate ? "separate" : "one"},
                                     true);
            double seconds = 0, cpu = 0, textBytes = 0;
            long resident = 0, peak = 0;
            if (std::sscanf(w.out.c_str(), "%lf %lf %ld %lf %ld %ld", &seconds, &cpu, &rows, &textBytes,
                            &peak, &resident) != 6) {
                std::fprintf(stderr, "bench_window: unexpected output from the window run: %s\n",
                             w.out.c_str());
                return 2;
            }
            windowTimes.push_back(seconds);
            windowCpu.push_back(cpu);
            peakKiB = std::max(peakKiB, peak);
            // All the run's growth counts, the texts' characters included: a list that holds the
            // joined texts must fit them under the same figure.
            perRow.push_back(double(peak) * 1024 / double(std::max(rows, 1L)));
            textPerRow = textBytes / double(std::max(rows, 1L));
        }
        if (separate)
            lastTextPerRow = textPerRow;
        const double ratio = median(windowTimes) / median(cliTimes);
        const double bytes = median(perRow);
        const bool timeMet = ratio <= kTimeGoal || rows > kRowsGoalLimit;
        const bool bytesMet = !separate || bytes <= kBytesGoal;
        ok &= timeMet && bytesMet;
        char bytesText[32] = "-";
        if (separate)
            std::snprintf(bytesText, sizeof bytesText, "%.0f %s", bytes, bytesMet ? "met" : "MISSED");
        std::printf("%-10s %8ld %9.2f %9.2f %4.2f %-6s %10.2f %14s %11.0f\n",
                    separate ? "separate" : "one count", rows, median(cliTimes), median(windowTimes), ratio,
                    timeMet ? "met" : "MISSED", median(windowCpu) / median(cliCpu), bytesText,
                    double(peakKiB) / 1024);
    }
    std::printf(
        "goals: the window at most %.1fx tallyfold-count --with-filename (text format), up to %ld rows;\n"
        "       at most %.0f bytes per result row beyond the texts' characters. bytes/row is the growth\n"
        "       of the window's peak resident memory over the run per row, texts included (as UTF-16\n"
        "       they would take %.0f bytes a row here)\n",
        kTimeGoal, kRowsGoalLimit, kBytesGoal, lastTextPerRow);
    std::printf(ok ? "all window goals met\n" : "some window goals missed\n");
    return 0;
}
