// The last run's table and chart windows, and the Results menu's commands of the main window.
#include "app/Form1.h"
#include "app/ResultsChartWindow.h"
#include "app/ResultsTableWindow.h"
#include "output/CountTable.h"
#include "support/FakePlatform.h"
#include "support/FakeSpreadsheet.h"
#include "support/HeldWork.h"
#include "support/StartedForm.h"
#include "support/TestFiles.h"

#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QItemSelectionModel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QtCharts/QChart>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tallyfold;

namespace {

// Four files, the third unreadable; counts chosen so that text order and number order differ.
CountTable sample()
{
    // The first argument true keeps a count per file; with false, as oneCountModeShowsTotalsOnly
    // shows, the table holds only the Total row. The entry "the" appears twice and so gets two
    // columns.
    RunCounts run = RunCounts::start(true, {"/d/b10.txt", "/d/B9.txt", "/d/gone.txt", "/d/a100.txt"},
                                     {"the", "at", "the"});
    // Counts follow the entry order, so b10.txt's row total is 10 + 0 + 10 = 20.
    run.recordCounts(0, {10, 0, 10});
    run.recordCounts(1, {9, 3, 9});
    // A failed file keeps its row: its count cells stay empty and the message goes to the label's
    // tooltip.
    run.recordFailure(2, "Permission denied");
    run.recordCounts(3, {100, 0, 100});
    // The column totals are 10 + 9 + 100 = 119 for each "the" and 3 for "at", so the grand total
    // is 241.
    return CountTable(run);
}

// A file that can't be read gives a visible marker, so a failed comparison shows why, not just an
// empty array.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

// Qt Test runs each private slot as its own test, with init before each one.
class ResultsViewsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    // The label column of the model, top to bottom.
    static QStringList labels(const CountTableModel& model)
    {
        // Only column 0 is read: file paths, then the word Total.
        QStringList out;
        for (int r = 0; r < model.rowCount(); ++r)
            out << model.index(r, 0).data().toString();
        return out;
    }

private slots:
    // Replacing the pointer deletes the previous QTemporaryDir, which removes its files, so each
    // test starts with an empty directory.
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void modelShowsCountsFadesZerosAndSortsByNumber()
    {
        CountTableModel model(sample());
        // There are four file rows plus Total, and five columns: the label, three entries and
        // Total.
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(model.columnCount(), 5);
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("File"));
        QCOMPARE(model.headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("the"));
        QCOMPARE(model.headerData(4, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Total"));
        QCOMPARE(labels(model),
                 QStringList({"/d/b10.txt", "/d/B9.txt", "/d/gone.txt", "/d/a100.txt", "Total"}));

        // A zero is faded, and only a zero: not a count, not a failed file's empty cell.
        QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("0"));
        // The cell at row 0, column 2 is b10.txt's "at" count of 0.
        QVERIFY(model.index(0, 2).data(CountTableModel::FadedRole).toBool());
        QVERIFY(model.index(0, 2).data(Qt::ForegroundRole).value<QBrush>() != QBrush());
        QVERIFY(!model.index(0, 1).data(CountTableModel::FadedRole).toBool());
        // Cells that aren't faded return no foreground, so the view keeps its default colour.
        QVERIFY(!model.index(0, 1).data(Qt::ForegroundRole).isValid());
        // Row 2 is gone.txt: its cell is empty, not 0.
        QCOMPARE(model.index(2, 1).data().toString(), QString());
        QVERIFY(!model.index(2, 1).data(CountTableModel::FadedRole).toBool());
        QVERIFY(model.index(2, 0).data(Qt::ToolTipRole).toString().contains("Permission denied"));
        // CountRole gives the raw number behind the displayed text.
        QCOMPARE(model.index(4, 4).data(CountTableModel::CountRole).toULongLong(), 241ull);

        // The current cell follows its row through a sort.
        QItemSelectionModel selection(&model);
        // NoUpdate moves the current index without selecting anything; it starts on B9.txt's first
        // "the" count.
        selection.setCurrentIndex(model.index(1, 1), QItemSelectionModel::NoUpdate);

        // By number, not by text (9 < 10 < 100); the unread file after the others and the Total
        // row last, in either order.
        model.sort(1, Qt::AscendingOrder);
        // Ascending order by column 1 gives 9, 10, 100, so B9.txt moves from row 1 to row 0.
        QCOMPARE(labels(model),
                 QStringList({"/d/B9.txt", "/d/b10.txt", "/d/a100.txt", "/d/gone.txt", "Total"}));
        // The current index followed B9.txt to row 0, so the sort has to carry persistent indexes
        // along with the rows.
        QCOMPARE(selection.currentIndex().row(), 0);
        // Descending order by column 1 gives 100, 10, 9.
        model.sort(1, Qt::DescendingOrder);
        QCOMPARE(labels(model),
                 QStringList({"/d/a100.txt", "/d/b10.txt", "/d/B9.txt", "/d/gone.txt", "Total"}));
        // B9.txt is now third, and the current index went with it.
        QCOMPARE(selection.currentIndex().row(), 2);
        // The row numbers name each file's place in the run.
        QCOMPARE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).toInt(), 4);
        // The Total row has no run position and shows a blank header.
        QCOMPARE(model.headerData(4, Qt::Vertical, Qt::DisplayRole).toString(), QString());
        // Ties keep run order.
        model.sort(2, Qt::DescendingOrder);
        QCOMPARE(labels(model),
                 QStringList({"/d/B9.txt", "/d/b10.txt", "/d/a100.txt", "/d/gone.txt", "Total"}));
        // Names: case-blind, numbers within them by value.
        model.sort(0, Qt::AscendingOrder);
        // The order a100 < B9 < b10 shows case is ignored and 9 sorts before 10.
        QCOMPARE(labels(model),
                 QStringList({"/d/a100.txt", "/d/B9.txt", "/d/b10.txt", "/d/gone.txt", "Total"}));
        // Column -1 undoes sorting and restores run order.
        model.sort(-1, Qt::AscendingOrder);
        QCOMPARE(labels(model),
                 QStringList({"/d/b10.txt", "/d/B9.txt", "/d/gone.txt", "/d/a100.txt", "Total"}));
    }

    void windowCopiesSavesAndOpensTheTableAsShown()
    {
        FakePlatform platform;
        auto log = std::make_shared<SpreadsheetLog>();
        platform.spreadsheetFactory = fakeSpreadsheetFactory(log);
        ResultsTableWindow window(sample(), platform);
        // Descending totals are 200, 21, 20; the empty row of gone.txt still goes after them.
        QVERIFY(window.view()->isSortingEnabled());
        window.view()->sortByColumn(4, Qt::DescendingOrder);

        // The copy follows the view's sorted order, tab-separated with CRLF line ends.
        window.copyTable();
        QCOMPARE(platform.clipboard, QStringLiteral("File\tthe\tat\tthe\tTotal\r\n"
                                                    "/d/a100.txt\t100\t0\t100\t200\r\n"
                                                    "/d/B9.txt\t9\t3\t9\t21\r\n"
                                                    "/d/b10.txt\t10\t0\t10\t20\r\n"
                                                    "/d/gone.txt\t\t\t\t\r\n"
                                                    "Total\t119\t3\t119\t241\r\n"));

        const QString path = m_dir->filePath("table.csv");
        // The answers are used in turn: the empty string acts as a cancelled dialog, then the path
        // is chosen.
        platform.saveAnswers = {QString(), path};
        window.saveAsCsv(); // cancelled: nothing written
        QVERIFY(!QFile::exists(path));
        window.saveAsCsv();
        QCOMPARE(contents(path), QByteArray("File,the,at,the,Total\r\n"
                                            "/d/a100.txt,100,0,100,200\r\n"
                                            "/d/B9.txt,9,3,9,21\r\n"
                                            "/d/b10.txt,10,0,10,20\r\n"
                                            "/d/gone.txt,,,,\r\n"
                                            "Total,119,3,119,241\r\n"));
        // Both dialogs are recorded, the cancelled one too.
        const auto saves = platform.callsOf("save");
        QCOMPARE(saves.size(), size_t(2));
        QCOMPARE(saves[1].filters[0].label, QStringLiteral("CSV, UTF-8, comma-separated (*.csv)"));

        // Each logged cell is "row,column text"; counts are logged with a leading '#' and labels
        // without.
        window.openInSpreadsheet();
        QCOMPARE(log->created, 1);
        QCOMPARE(log->calls.mid(0, 7), QStringList({"workbook", "1,1 File", "1,2 the", "1,3 at", "1,4 the",
                                                    "1,5 Total", "2,1 /d/a100.txt"}));
        QVERIFY(log->calls.contains("5,1 /d/gone.txt"));
        // The failed file's count cells are never written, not even as empty strings.
        QVERIFY(!log->calls.contains("5,2 "));
        // After the Total row the sheet is frozen at 1,1, filtered over 5,5, autofitted and shown,
        // in that order.
        QCOMPARE(log->calls.mid(log->calls.size() - 9),
                 QStringList({"6,1 Total", "6,2 #119", "6,3 #3", "6,4 #119", "6,5 #241", "freeze 1,1",
                              "filter 5,5", "autofit", "visible"}));
        QVERIFY(platform.errorReports().isEmpty());

        // No spreadsheet program: one report, no box per cell.
        platform.spreadsheetFactory = nullptr;
        window.openInSpreadsheet();
        QCOMPARE(platform.errorReports().size(), 1);
        // The single report names the method and its line.
        QVERIFY(platform.errorReports()[0].contains("ResultsTable.openInSpreadsheet at line 100"));
    }

    // A save to a reader that never reads waits for it; closing the view (or the main window that
    // owns it) must end that wait, or the program outlives its windows.
    void closingATableWindowEndsItsSaveToAStalledReader()
    {
        FakePlatform platform;
        QStringList files;
        // Ten thousand lines of about fifty bytes make a CSV much larger than a pipe's buffer, so
        // the write stalls before finishing.
        for (int i = 0; i < 10000; ++i)
            files << QStringLiteral("/data/a file of the archive number %1.txt").arg(i);
        RunCounts run = RunCounts::start(true, files, {QStringLiteral("the")});
        for (int i = 0; i < files.size(); ++i)
            run.recordCounts(std::size_t(i), {std::uint64_t(i)});
        // QPointer becomes null if closing destroys the window; the delete at the end then does
        // nothing.
        QPointer<ResultsTableWindow> window = new ResultsTableWindow(CountTable(run), platform);
        const QString fifo = silentFifo(m_dir->filePath(QStringLiteral("fifo")));
        // A non-blocking read end lets this open succeed without a writer and gives the save a
        // reader to open against. Since nothing is ever read, its writes block once the pipe is
        // full.
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        platform.saveAnswers = {fifo};
        window->show();
        // The first function waits for the wait cursor, which shows the save is under way; the
        // second then closes the window.
        WhenReady meanwhile([&] { return window->cursor().shape() == Qt::WaitCursor; },
                            [&] { window->close(); });

        // This returns only if the close ends the stalled write; otherwise the test hangs here.
        window->saveAsCsv();

        ::close(reader);
        // A save ended by closing the window is not reported as an error.
        QVERIFY(platform.errorReports().isEmpty());
        delete window.data();
    }

    void chartShowsTheLargestBarsAndSavesPngAndSvg()
    {
        // File one counts 0..59 and file two counts 1 for every entry, so entry j totals j + 1 and
        // e59 is largest at 60.
        QStringList entries;
        for (int j = 0; j < 60; ++j)
            entries << QStringLiteral("e%1").arg(j);
        RunCounts run = RunCounts::start(true, {"/d/one.txt", "/d/two.txt"}, entries);
        std::vector<std::uint64_t> counts;
        for (int j = 0; j < 60; ++j)
            counts.push_back(std::uint64_t(j));
        run.recordCounts(0, counts);
        run.recordCounts(1, std::vector<std::uint64_t>(60, 1));
        FakePlatform platform;
        ResultsChartWindow window(CountTable(run), platform);
        window.resize(800, 600);

        // Only the 50 largest totals get bars; the other 10 are counted in `more` and named in the
        // title.
        QCOMPARE(window.bars().labels.size(), 50);
        QCOMPARE(window.bars().labels.first(), QStringLiteral("e59"));
        QCOMPARE(window.bars().more, 10);
        QVERIFY(window.chart()->title().endsWith("and 10 more"));
        // There are 61 views: the totals, plus one per entry.
        QCOMPARE(window.viewChoice()->count(), 61);

        // Index 60 is entry e59, since index 0 is the totals view.
        window.viewChoice()->setCurrentIndex(60); // e59 in each file
        QCOMPARE(window.bars().labels, QStringList({"one.txt", "two.txt"}));
        QCOMPARE(window.bars().values, std::vector<std::uint64_t>({59, 1}));
        QVERIFY(window.chart()->title().contains("e59"));
        window.largestFirst()->setChecked(false);
        // The two files are already in run order, so turning off largest-first leaves them as they
        // are.
        QCOMPARE(window.bars().labels, QStringList({"one.txt", "two.txt"}));

        // The upper-case extension still picks SVG.
        const QString png = m_dir->filePath("chart.png"), svg = m_dir->filePath("chart.SVG");
        platform.saveAnswers = {png, svg};
        window.saveImage();
        window.saveImage();
        QVERIFY(platform.errorReports().isEmpty());
        // The file begins with the standard PNG signature.
        QVERIFY(contents(png).startsWith("\x89PNG\r\n\x1a\n"));
        const QByteArray image = contents(svg);
        QVERIFY(image.startsWith("<?xml"));
        QVERIFY(image.contains("<svg"));
        QVERIFY(image.contains("e59"));
    }

    void oneCountModeShowsTotalsOnly()
    {
        RunCounts run = RunCounts::start(false, {"/d/one.txt"}, {"a", "b"});
        run.recordCounts(0, {1, 2});
        FakePlatform platform;
        ResultsChartWindow chart(CountTable(run), platform);
        // With totals only, there are no per-entry views to offer.
        QCOMPARE(chart.viewChoice()->count(), 1);
        // b (2) comes before a (1): largest first.
        QCOMPARE(chart.bars().labels, QStringList({"b", "a"}));
        ResultsTableWindow table(CountTable(run), platform);
        QCOMPARE(labels(*table.model()), QStringList({"Total"}));
    }

    void mainWindowKeepsTheLastRunForTheTableAndTheChart()
    {
        FormEnvironment env;
        FakePlatform platform;
        auto form = env.start(platform);

        // Before any run there is nothing to show.
        form->showResultsTable();
        form->showResultsChart();
        // Both commands give the same message and open no window.
        QCOMPARE(platform.messages(), QStringList(2, "There are no counts yet: press Start Counting first."));
        QVERIFY(form->findChildren<ResultsTableWindow*>().isEmpty());

        const QString one = m_dir->filePath("one.txt"), missing = m_dir->filePath("missing.txt");
        writeTestFile(one, "the cat and the hat");
        form->Option2->click();
        form->ListView1->items().addRows({one, missing});
        form->ListView2->items().addRows({"the", "at", "the"});
        // The missing file is reported once and the run still finishes.
        form->PushButton2_Click();
        QCOMPARE(platform.errorReports().size(), 1); // the missing file

        auto run = form->lastRunCounts();
        QVERIFY(run);
        const CountTable table(*run);
        // "at" counts 2, inside "cat" and "hat", so matches are substrings, not whole words; the
        // row total is 2 + 2 + 2 = 6.
        QCOMPARE(QString::fromStdString(tableCsv(table)),
                 "File,the,at,the,Total\r\n" + one + ",2,2,2,6\r\n" + missing + ",,,,\r\nTotal,2,2,2,6\r\n");

        form->showResultsTable();
        form->showResultsChart();
        // The windows are children of the form yet open as separate top-level windows; opening the
        // chart doesn't add a second table.
        const auto tables = form->findChildren<ResultsTableWindow*>();
        QCOMPARE(tables.size(), 1);
        QVERIFY(tables[0]->isVisible());
        QVERIFY(tables[0]->isWindow());
        // The rows are one.txt, missing.txt and Total.
        QCOMPARE(tables[0]->model()->rowCount(), 3);
        QCOMPARE(form->findChildren<ResultsChartWindow*>().size(), 1);

        // A second run replaces what the windows opened from now on show.
        form->ListView1->items().clear();
        form->ListView1->items().add(one);
        form->PushButton2_Click();
        // Now only one.txt and Total remain.
        QCOMPARE(CountTable(*form->lastRunCounts()).rowCount(), 2);
        // The open window keeps the table it was built from.
        QCOMPARE(tables[0]->model()->rowCount(), 3); // an open window keeps its own run
    }

    void resultsListSavedAsCsv()
    {
        FormEnvironment env;
        FakePlatform platform;
        auto form = env.start(platform);
        ListModel& results = form->ListView3->items();
        // Only checked rows are saved; "apple" is left unchecked.
        results.addRows({"apple", "=banana, split", "cherry"}, {"3", "12", "0"});
        results.setData(results.index(1, 0), Qt::Checked, Qt::CheckStateRole);
        results.setData(results.index(2, 0), Qt::Checked, Qt::CheckStateRole);

        const QString path = m_dir->filePath("results.csv");
        platform.saveAnswers = {QString(), path};
        form->saveResultsAsCsv();
        QVERIFY(!QFile::exists(path));
        form->saveResultsAsCsv();
        // A leading '=' gets an apostrophe so spreadsheets read it as text; the comma forces
        // quotes.
        QCOMPARE(contents(path), QByteArray("Results,Count\r\n\"'=banana, split\",12\r\ncherry,0\r\n"));
        // The pointer is restored after the save.
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));

        // A target that cannot be written is reported once and left as it was.
        const QString locked = m_dir->filePath("locked.csv");
        writeTestFile(locked, "before");
        // The file is made read-only for the owner so opening it for writing fails.
        QFile::setPermissions(locked, QFile::ReadOwner);
        platform.saveAnswers = {locked};
        form->saveResultsAsCsv();
        QCOMPARE(platform.errorReports().size(), 1);
        QVERIFY(platform.errorReports()[0].contains("Form1.saveResultsAsCsv at line 106"));
        // The failed save didn't truncate the file.
        QCOMPARE(contents(locked), QByteArray("before"));
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));

        // A FIFO without a reader is refused rather than waited for on the window's thread.
        const QString fifo = m_dir->filePath("fifo");
        // No process opens this FIFO for reading.
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        platform.saveAnswers = {fifo};
        form->saveResultsAsCsv();
        QCOMPARE(platform.errorReports().size(), 2);
        // A non-blocking open for writing fails on a FIFO with no reader, and that error's text
        // begins the report.
        QVERIFY(platform.errorReports()[1].startsWith("No such device or address"));
    }
};

// QTEST_MAIN builds the application and runs every slot. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(ResultsViewsTest)
#include "ResultsViewsTest.moc"
