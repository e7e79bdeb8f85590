// How long the results list takes to take a million rows, and how much memory they cost:
// appended one by one (as a single command adds them) and in batches (as a counting run does).
#include "components/ListView.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {
long currentRssKiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}
} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = 1000000;
    std::printf("%-34s %10s %14s\n", "results list, 1,000,000 rows", "seconds", "memory MiB");
    for (int mode = 0; mode < 2; ++mode) {
        tallyfold::ListView view(true);
        view.resize(520, 150);
        view.show();
        tallyfold::ListModel& items = view.items();
        items.addColumnHeader(QStringLiteral("Results"));
        items.addColumnHeader(QStringLiteral("Count"));
        QCoreApplication::processEvents();
        const long before = currentRssKiB();
        QElapsedTimer timer;
        timer.start();
        if (mode == 0) {
            for (int i = 0; i < rows; ++i) {
                const int row =
                    items.add(QStringLiteral("/home/user/documents/file%1.txt - entry").arg(i % 997));
                items.setSubItem(row, 1, QString::number(i));
            }
        } else {
            const int batch = 1000;
            for (int i = 0; i < rows; i += batch) {
                QStringList texts, counts;
                for (int j = i; j < i + batch; ++j) {
                    texts << QStringLiteral("/home/user/documents/file%1.txt - entry").arg(j % 997);
                    counts << QString::number(j);
                }
                items.addRows(texts, counts);
            }
        }
        QCoreApplication::processEvents(); // the view lays out and paints the new rows
        view.scrollToBottom();
        QCoreApplication::processEvents();
        const double seconds = timer.nsecsElapsed() / 1e9;
        const double mib = (currentRssKiB() - before) / 1024.0;
        std::printf("%-34s %10.2f %14.1f\n",
                    mode == 0 ? "  appended one by one" : "  appended in batches of 1,000", seconds, mib);
    }
    std::printf("targets: under 2 s and under 300 MiB\n");
    return 0;
}
