// The window around the design's controls: menus and keys, the status bar, the gestures on the
// lists, drops, ticks and sorting, and a window that grows and remembers its layout.
#include "app/Form1.h"
#include "app/Settings.h"
#include "common/BuildConfig.h"
#include "common/Paths.h"
#include "output/ResultRows.h"
#include "support/FakePlatform.h"
#include "support/FakeSpreadsheet.h"
#include "support/HeldWork.h"
#include "support/StartedForm.h"
#include "support/TestFiles.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <future>
#include <memory>

using namespace tallyfold;

// Each test starts with a new FormEnvironment and a QTemporaryDir for saved outputs and dropped
// files. The helpers below act on the form as a user or the desktop would, and read its lists
// back.
class Form1WindowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormEnvironment> m_env;
    std::unique_ptr<QTemporaryDir> m_dir;

    // Every form here starts against the test's own FakePlatform, which records the prompts,
    // messages and clipboard that the commands use.
    std::unique_ptr<Form1> start(FakePlatform& platform) { return m_env->start(platform); }

    // Shown and active, as keys need it.
    static void showActive(Form1& form)
    {
        form.show();
        QApplication::setActiveWindow(&form);
        // A QVERIFY inside this helper returns only from the helper, so a window that never
        // becomes active records a failure while the calling test goes on.
        QVERIFY(QTest::qWaitForWindowActive(&form));
    }

    // Result rows as the counting run leaves them, the given ones ticked as a click ticks them.
    static void addResults(Form1& form, const QStringList& texts, const QStringList& counts,
                           const QList<int>& ticked = {})
    {
        // Rows are added as plain texts and counts. ticked holds row numbers, which are set
        // through the check-state role of column 0.
        ListModel& model = form.ListView3->items();
        model.addRows(texts, counts);
        for (int r : ticked)
            model.setData(model.index(r, 0), Qt::Checked, Qt::CheckStateRole);
    }

    static QStringList texts(ListView* list) { return list->items().texts(); }

    // One char per row, 1 for ticked and 0 for not, in list order, taken from a snapshot of the
    // model.
    static std::vector<char> ticks(Form1& form) { return form.ListView3->items().snapshot().ticks; }

    // Clears first, so only the given rows end up selected, whole rows at a time. The current
    // index moves to the first given row with NoUpdate, which leaves the selection as it is; Space
    // ticks according to the current row.
    static void select(ListView* list, const QList<int>& rows)
    {
        list->clearSelection();
        for (int r : rows)
            list->selectionModel()->select(list->model()->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (!rows.isEmpty())
            list->selectionModel()->setCurrentIndex(list->model()->index(rows.first(), 0),
                                                    QItemSelectionModel::NoUpdate);
    }

    // The y is the middle of the row. The x defaults to 40 pixels right of the first cell's
    // centre, clear of the tick box at its left edge, unless an x is given.
    static QPoint rowPoint(ListView* list, int row, int x = -1)
    {
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        return QPoint(x >= 0 ? x : rect.center().x() + 40, rect.center().y());
    }

    // Sends a drop of this mime data on a list, as the desktop would, and lets the window work it.
    static bool drop(ListView* list, const std::unique_ptr<QMimeData>& data)
    {
        // The list gets a drag-enter event first, as the desktop sends one. If the list refuses
        // it, no drop follows and the helper returns false.
        const QPoint at = list->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &dropped);
        QCoreApplication::processEvents(); // the drop is worked once the drag has ended
        return dropped.isAccepted();
    }

    // Each path is percent-encoded with "/" left as it is, so the raw bytes of a name that is not
    // UTF-8 pass into the file URL unchanged.
    static std::unique_ptr<QMimeData> urls(const QList<QByteArray>& paths)
    {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> list;
        for (const QByteArray& path : paths)
            list << QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
        data->setUrls(list);
        return data;
    }

    // Clicks 5 pixels into the section, at half the header's height, wherever the section now sits
    // in the viewport.
    static void clickHeader(Form1& form, int section)
    {
        QHeaderView* header = form.ListView3->header();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
    }

    // A results list long enough to be sorted off the window's thread, with ties in both
    // columns, letter case and accents that the name order ranks, and counts that are no number.
    static void addLongResults(Form1& form)
    {
        // Because 31 and 8 have no common factor, (i * 31) % 8 visits all eight names, and the
        // suffix i % 3 makes many texts repeat. For example, row 0 is "b0" with count 0, and row 1
        // is "1" (the empty name plus "1") with count 7919 % 101 = 41. Rows where i % 997 == 5,
        // such as row 5 and row 1002, get the count "x".
        const QStringList names{"b", "a", "B", "A", QString::fromUtf8("\xc3\xa9"), "a10", "a9", ""};
        QStringList texts;
        QStringList counts;
        // kSortAtOnceRows + 1000 rows put the list above the row count that the form sorts at
        // once.
        for (int i = 0; i < Form1::kSortAtOnceRows + 1000; ++i) {
            texts << names[(i * 31) % names.size()] + QString::number(i % 3);
            counts << (i % 997 == 5 ? QStringLiteral("x") : QString::number((i * 7919) % 101));
        }
        form.ListView3->items().addRows(texts, counts);
    }

    // Each row as "text|count", in the list's order.
    static QStringList rowPairs(const RowTable& rows)
    {
        // Column 0 holds the text and kCountColumn the count.
        QStringList pairs;
        for (int r = 0; r < rows.rowCount(); ++r)
            pairs << rows.cell(r, 0) + u'|' + rows.cell(r, kCountColumn);
        return pairs;
    }

    // order[i] is the index in pairs of the row that goes to place i, so the output lists the rows
    // in sorted order.
    static QStringList inOrder(const QStringList& pairs, const std::vector<int>& order)
    {
        QStringList out;
        for (const int from : order)
            out << pairs[from];
        return out;
    }

private slots:
    // Both the environment and the temporary folder are replaced before each test; the old
    // QTemporaryDir removes its folder when it is destroyed.
    void init()
    {
        m_env = std::make_unique<FormEnvironment>();
        m_dir = std::make_unique<QTemporaryDir>();
    }

    // Each row names a menu action, the kind of platform call it should make and that call's text.
    // For saves, the dialog's title is compared instead.
    void menuCommandsRunTheButtonsHandlers_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("add files") << "actionAddFiles"
                                   << "open"
                                   << "Add File(s) - Hold Ctrl to select multiple files";
        QTest::newRow("add folder") << "actionAddFolder"
                                    << "input"
                                    << "Enter file extension to load:\r\r(* for all files, txt for all txt "
                                       "files, doc for all doc files, etc.)";
        QTest::newRow("load entries") << "actionLoadEntries"
                                      << "open"
                                      << "Load List(s) - Hold Ctrl to select multiple list files";
        QTest::newRow("save text") << "actionSaveText"
                                   << "save"
                                   << "Save";
        // With no spreadsheet factory set on the platform, the spreadsheet command answers with
        // this message.
        QTest::newRow("save excel") << "actionSaveExcel"
                                    << "message"
                                    << "Excel is not installed on this computer. You need to have it "
                                       "installed to use this software without error.";
        // The copy is one row: text, tab, count, tab, CRLF.
        QTest::newRow("copy") << "actionCopyResults"
                              << "clipboard"
                              << "apple\t3\t\r\n";
        QTest::newRow("start") << "actionStart"
                               << "message"
                               << "No files added.";
        QTest::newRow("table") << "actionResultsTable"
                               << "message"
                               << "There are no counts yet: press Start Counting first.";
    }
    void menuCommandsRunTheButtonsHandlers()
    {
        QFETCH(QString, command);
        QFETCH(QString, kind);
        QFETCH(QString, text);
        FakePlatform platform;
        auto form = start(platform);
        // One ticked result row gives the save and copy commands something to work on.
        addResults(*form, {"apple"}, {"3"}, {0});
        findAction(*form, qPrintable(command))->trigger();
        const auto calls = platform.callsOf(kind);
        QVERIFY(!calls.empty());
        QCOMPARE(kind == QLatin1String("save") ? calls[0].title : calls[0].text, text);
    }

    void menusHaveMnemonicsAndTheClearCommandsClearTheirList()
    {
        FakePlatform platform;
        auto form = start(platform);
        QStringList titles;
        for (QAction* menu : form->menuBar()->actions())
            titles << menu->text();
        // The & marks the Alt-key letter of each title.
        QCOMPARE(titles, QStringList({"&File", "&Edit", "&Count", "&Results", "&Help"}));

        const struct
        {
            const char* command;
            ListView* list;
        } clears[] = {{"actionClearFiles", form->ListView1},
                      {"actionClearEntries", form->ListView2},
                      {"actionClearResults", form->ListView3}};
        // Each pass fills all three lists with one row, runs one clear command and checks that
        // only its list emptied, then empties all three for the next pass.
        for (const auto& clear : clears) {
            for (ListView* list : {form->ListView1, form->ListView2, form->ListView3})
                list->items().add(QStringLiteral("x"));
            findAction(*form, clear.command)->trigger();
            for (ListView* list : {form->ListView1, form->ListView2, form->ListView3})
                QCOMPARE(list->items().count(), list == clear.list ? 0 : 1);
            for (ListView* list : {form->ListView1, form->ListView2, form->ListView3})
                list->items().clear();
        }

        findAction(*form, "actionAbout")->trigger();
        QCOMPARE(platform.messages().size(), 1);
        // The About message names the version and the settings file's path.
        QVERIFY(platform.messages()[0].contains(QStringLiteral(TALLYFOLD_VERSION)));
        QVERIFY(platform.messages()[0].contains(Settings::filePath()));
        QVERIFY(Settings::filePath().endsWith(QStringLiteral("Quarnwick/Tallyfold.ini")));
    }

    void keysRunTheirCommands_data()
    {
        // Keys and modifiers are stored as ints and cast back when the key is sent.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("startOfText");
        QTest::newRow("F5") << int(Qt::Key_F5) << 0 << "message"
                            << "No files added.";
        QTest::newRow("Ctrl+O") << int(Qt::Key_O) << int(Qt::ControlModifier) << "open"
                                << "Add File(s)";
        QTest::newRow("Ctrl+Shift+O")
            << int(Qt::Key_O) << int(Qt::ControlModifier | Qt::ShiftModifier) << "input"
            << "Enter file extension";
        QTest::newRow("Ctrl+L") << int(Qt::Key_L) << int(Qt::ControlModifier) << "open"
                                << "Load List(s)";
        QTest::newRow("Ctrl+S") << int(Qt::Key_S) << int(Qt::ControlModifier) << "save"
                                << "";
        QTest::newRow("Ctrl+Shift+C")
            << int(Qt::Key_C) << int(Qt::ControlModifier | Qt::ShiftModifier) << "clipboard"
            << "apple";
    }
    void keysRunTheirCommands()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, kind);
        QFETCH(QString, startOfText);
        FakePlatform platform;
        auto form = start(platform);
        addResults(*form, {"apple"}, {"3"}, {0});
        showActive(*form);
        QTest::keyClick(form.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        const auto calls = platform.callsOf(kind);
        // Exactly one call of the kind, so the key ran its command once.
        QCOMPARE(calls.size(), size_t(1));
        QVERIFY2(calls[0].text.startsWith(startOfText), qPrintable(calls[0].text));
        // Ctrl+Q is checked on the action only; it is not pressed.
        QCOMPARE(findAction(*form, "actionQuit")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    }

    // The menu actions and the controls mirror each other both ways and go through the same
    // handlers, so the stored keys change too.
    void countOptionsAreMirroredBothWays()
    {
        FakePlatform platform;
        auto form = start(platform);
        QAction* one = findAction(*form, "actionOption1");
        QAction* separate = findAction(*form, "actionOption2");
        QAction* fileName = findAction(*form, "actionCheck1");
        QVERIFY(one->isChecked() && !separate->isChecked());
        QVERIFY(fileName->isChecked() && !fileName->isEnabled()); // as Check1: ticked, greyed

        separate->trigger(); // the menu runs Option2_Click
        QVERIFY(form->Option2->isChecked());
        QVERIFY(!one->isChecked());
        QVERIFY(form->Check1->isEnabled() && fileName->isEnabled());
        QCOMPARE(FormEnvironment::stored("Option2"), QStringLiteral("True"));
        // The menu's file-name command unticks Check1 and stores "0", as a click on the box does.
        fileName->trigger();
        QCOMPARE(form->Check1->checkState(), Qt::Unchecked);
        QCOMPARE(FormEnvironment::stored("Check1"), QStringLiteral("0"));

        form->Check1->click(); // the controls move the menu
        QVERIFY(fileName->isChecked());
        form->Option1->click();
        QVERIFY(one->isChecked() && !separate->isChecked());
        QVERIFY(!fileName->isEnabled());
        QCOMPARE(FormEnvironment::stored("Option1"), QStringLiteral("True"));
    }

    // In each list, a double click on row 1, away from any tick box, removes "b". A double click
    // 10 pixels into row 0 of the results lands on its tick box and removes nothing.
    void doubleClickRemovesThatRowButNotOnATickBox()
    {
        FakePlatform platform;
        auto form = start(platform);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        for (ListView* list : {form->ListView1, form->ListView2, form->ListView3}) {
            list->items().addRows({"a", "b", "c"}, {"1", "2", "3"});
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rowPoint(list, 1));
            QCOMPARE(texts(list), QStringList({"a", "c"}));
        }
        ListView* results = form->ListView3;
        const QRect row = results->visualRect(results->model()->index(0, 0));
        QTest::mouseDClick(results->viewport(), Qt::LeftButton, {},
                           QPoint(row.left() + 10, row.center().y()));
        QCOMPARE(texts(results), QStringList({"a", "c"})); // a quick double tick is no removal
    }

    void deleteAndTheContextMenuRemoveTheSelectedRows()
    {
        FakePlatform platform;
        auto form = start(platform);
        showActive(*form);
        ListView* entries = form->ListView2;
        entries->items().addRows({"a", "b", "c", "d"});
        entries->setFocus();
        select(entries, {0, 2});
        // Delete removes rows 0 and 2, "a" and "c".
        QTest::keyClick(entries, Qt::Key_Delete);
        QCOMPARE(texts(entries), QStringList({"b", "d"}));

        // The context menu holds the same command, for the list it was opened on.
        ListView* files = form->ListView1;
        files->items().addRows({"x", "y"});
        // Emitting the signal opens the menu as a right-click would, at row 0 of the file list;
        // the menu is then found by its object name.
        emit files->customContextMenuRequested(rowPoint(files, 0));
        auto* menu = form->findChild<QMenu*>(QStringLiteral("ListView1Menu"));
        QVERIFY(menu && menu->isVisible());
        // The selection changes while the menu is open. Its action removes what is selected when
        // it runs, row 1 ("y"), not the row it was opened on.
        select(files, {1});
        menu->actions().at(0)->trigger();
        menu->hide();
        QCOMPARE(texts(files), QStringList({"x"}));
        QCOMPARE(texts(entries), QStringList({"b", "d"}));

        // While the window is busy the file list keeps its rows, as for its Clear List.
        form->setMousePointer(Form1::BusyPointer);
        select(files, {0});
        // The same remove command, with the busy pointer set, leaves "x" in place.
        findAction(*form, "actionRemoveSelected")->trigger();
        QCOMPARE(texts(files), QStringList({"x"}));
    }

    void ticksBySpaceAndByTheCommands()
    {
        FakePlatform platform;
        auto form = start(platform);
        showActive(*form);
        // Row b starts ticked; the counts are 0, 5, 0 and 2.
        addResults(*form, {"a", "b", "c", "d"}, {"0", "5", "0", "2"}, {1});
        ListView* results = form->ListView3;
        results->setFocus();
        select(results, {0, 1, 2}); // the current row (a) is unticked: all three get ticked
        QTest::keyClick(results, Qt::Key_Space);
        QCOMPARE(ticks(*form), (std::vector<char>{1, 1, 1, 0}));
        // The current row is now ticked, so the second Space unticks all three, b with them; d was
        // never ticked.
        QTest::keyClick(results, Qt::Key_Space);
        QCOMPARE(ticks(*form), (std::vector<char>{0, 0, 0, 0}));
        QVERIFY(form->statusCounts().endsWith(QStringLiteral("4 result rows, 0 ticked")));

        // Ticks the rows whose count is above zero: b (5) and d (2).
        findAction(*form, "actionTickAboveZero")->trigger();
        QCOMPARE(ticks(*form), (std::vector<char>{0, 1, 0, 1}));
        findAction(*form, "actionInvertTicks")->trigger();
        QCOMPARE(ticks(*form), (std::vector<char>{1, 0, 1, 0}));
        findAction(*form, "actionTickAll")->trigger();
        QCOMPARE(ticks(*form), (std::vector<char>{1, 1, 1, 1}));
        QVERIFY(form->statusCounts().endsWith(QStringLiteral("4 result rows, 4 ticked")));
        findAction(*form, "actionUntickAll")->trigger();
        QCOMPARE(ticks(*form), (std::vector<char>{0, 0, 0, 0}));

        // Ctrl+A selects every row of the list in focus, and only of it.
        results->clearSelection();
        form->ListView1->items().addRows({"f1", "f2"});
        form->ListView1->setFocus();
        QTest::keyClick(form->ListView1, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(form->ListView1->selectionModel()->selectedRows().size(), 2);
        QCOMPARE(results->selectionModel()->selectedRows().size(), 0);
        // The status bar counts all three lists, joined by middle dots.
        QCOMPARE(form->statusCounts(),
                 QStringLiteral("2 files  \u00b7  0 entries  \u00b7  4 result rows, 0 ticked"));
    }

    // Nothing is ticked, yet Ctrl+C copies the two selected rows. Texts are padded to the longest
    // copied one, so "fig" gains two spaces to match "apple", and each row ends in a tab and CRLF.
    void ctrlCCopiesTheSelectedResultRows()
    {
        FakePlatform platform;
        auto form = start(platform);
        showActive(*form);
        addResults(*form, {"apple", "banana split", "fig"}, {"3", "12", "7"});
        ListView* results = form->ListView3;
        results->setFocus();
        select(results, {0, 2});
        QTest::keyClick(results, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(platform.clipboard, QStringLiteral("apple\t3\t\r\nfig  \t7\t\r\n"));
        QCOMPARE(form->statusMessage(), QStringLiteral("Copied 2 rows"));
    }

    void ctrlCOfTextTooLargeToHoldSaysSoAndKeepsTheClipboard()
    {
        // Every row is padded to the longest: 300 rows after a name of a million characters.
        FakePlatform platform;
        auto form = start(platform);
        showActive(*form);
        QStringList texts(300, QStringLiteral("short"));
        texts[0] = QString(1'000'000, QLatin1Char('x'));
        addResults(*form, texts, QStringList(300, QStringLiteral("1")));
        platform.clipboard = QStringLiteral("before");
        ListView* results = form->ListView3;
        results->setFocus();
        // Selects all 300 rows. The copy would run to some 300 million characters, so the form
        // refuses it with a message, leaves the clipboard as it was and sets no status message.
        results->selectAll();
        QTest::keyClick(results, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(platform.clipboard, QStringLiteral("before"));
        QCOMPARE(platform.messages().size(), 1);
        QVERIFY(platform.messages()[0].contains(QStringLiteral("more than the")));
        QVERIFY(form->statusMessage().isEmpty());
    }

    // Counts sort as numbers and texts without regard to letter case, and each sort is stable.
    void headerClicksSortAndTheOutputsFollow()
    {
        FakePlatform platform;
        auto form = start(platform);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        addResults(*form, {"b", "a", "C", "a"}, {"10", "9", "100", "2"}, {0, 1, 2, 3});
        QHeaderView* header = form->ListView3->header();
        const auto click = [&](int section) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
        };
        // Keeps the store's address, to show that the sort moves the rows inside that store.
        const ListRows* rows = form->ListView3->items().snapshot().store.get();
        click(1);
        QCOMPARE(texts(form->ListView3), QStringList({"a", "a", "b", "C"})); // 2, 9, 10, 100
        QCOMPARE(form->ListView3->items().snapshot().store.get(), rows);     // moved in place, not copied
        QCOMPARE(form->ListView3->items().subItem(1, 1), QStringLiteral("2"));
        click(1);
        // Descending by count: 100, 10, 9, 2.
        QCOMPARE(texts(form->ListView3), QStringList({"C", "b", "a", "a"}));
        QVERIFY(header->isSortIndicatorShown());
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        // The text sort starts from the descending order, so the two "a" rows keep it: count 9
        // comes before count 2.
        click(0);
        QCOMPARE(texts(form->ListView3), QStringList({"a", "a", "b", "C"}));
        QCOMPARE(form->ListView3->items().subItem(1, 1), QStringLiteral("9")); // ties keep their order
        QCOMPARE(ticks(*form), (std::vector<char>{1, 1, 1, 1}));               // ticks go with their rows

        form->PushButton9_Click();
        // Every row is ticked, so all four are copied in sorted order. The count column is padded
        // too, to the three characters of "100".
        QCOMPARE(platform.clipboard, QStringLiteral("a\t9  \t\r\na\t2  \t\r\nb\t10 \t\r\nC\t100\t\r\n"));
        // New rows come at the end: the list is no longer sorted.
        form->ListView3->items().add(QStringLiteral("z"));
        QVERIFY(!header->isSortIndicatorShown());
    }

    void aLongListSortsToTheSameOrderWhileTheWindowAnswers_data()
    {
        // Each row sorts one column in one direction.
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        QTest::newRow("text, ascending") << 0 << false;
        QTest::newRow("text, descending") << 0 << true;
        QTest::newRow("count, ascending") << kCountColumn << false;
        QTest::newRow("count, descending") << kCountColumn << true;
    }

    void aLongListSortsToTheSameOrderWhileTheWindowAnswers()
    {
        QFETCH(int, column);
        QFETCH(bool, descending);
        FakePlatform platform;
        auto form = start(platform);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        addLongResults(*form);
        ListModel& results = form->ListView3->items();
        if (descending) {
            // The first click sorts ascending and has finished before the gate is set, so the
            // gated click below is the one that sorts descending.
            clickHeader(*form, column); // the first click sorts ascending
            QVERIFY(!form->sortInProgress());
        }
        const RowTable before = results.snapshot();
        // sortedRowOrder on the snapshot taken before the sort gives the order the form must
        // reach, which is compared after the held sort.
        const QStringList expected =
            inOrder(rowPairs(before), sortedRowOrder(before, column, descending)); // the order at once
        // The sort is held until the window has handled a timer and a second click meanwhile.
        std::promise<void> release;
        // The gate blocks the sort until release is set. The lambda holds its own shared_future,
        // so the wait uses a copy of the shared state that the lambda keeps.
        form->setSortGate([held = release.get_future().share()] { held.wait(); });
        bool answered = false;
        int pointerMeanwhile = -1;
        // While the sort is held, the callback records the pointer, sends a second header click
        // and then opens the gate.
        WhenReady meanwhile([&] { return form->sortInProgress(); },
                            [&] {
                                answered = true;
                                pointerMeanwhile = form->mousePointer();
                                clickHeader(*form, column); // ignored: one sort at a time
                                release.set_value();
                            });

        // Starts the long sort; the checks below run after it has ended.
        clickHeader(*form, column);

        QVERIFY(answered);
        QCOMPARE(pointerMeanwhile, int(Form1::BusyPointer));
        QVERIFY(!form->sortInProgress());
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
        QCOMPARE(rowPairs(results.snapshot()), expected);
        QCOMPARE(form->ListView3->header()->sortIndicatorOrder(),
                 descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        QVERIFY(form->ListView3->header()->isSortIndicatorShown());
    }

    void whatChangesTheListDuringALongSortIsKept_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("a run adds rows") << "add";
        QTest::newRow("rows removed") << "remove";
        // As many rows as before, but other ones: the length alone cannot tell.
        QTest::newRow("a row removed, one added") << "replace";
        QTest::newRow("Esc") << "escape";
    }

    // The list is changed while the sort is held, and the result shows which change wins over the
    // sorted order.
    void whatChangesTheListDuringALongSortIsKept()
    {
        QFETCH(QString, meanwhile);
        FakePlatform platform;
        auto form = start(platform);
        showActive(*form);
        addLongResults(*form);
        ListModel& results = form->ListView3->items();
        const RowTable before = results.snapshot();
        const QStringList unsorted = rowPairs(before);
        const QStringList sorted = inOrder(unsorted, sortedRowOrder(before, 0, false));
        std::promise<void> release;
        form->setSortGate([held = release.get_future().share()] { held.wait(); });
        WhenReady act(
            [&] { return form->sortInProgress(); },
            [&] {
                if (meanwhile == QLatin1String("add"))
                    results.addCountRows(QStringLiteral("late.txt - "),
                                         {QStringLiteral("zz"), QStringLiteral("aa")}, {1, 1}, {7, 8});
                else if (meanwhile == QLatin1String("remove"))
                    results.removeRows({0});
                else if (meanwhile == QLatin1String("replace")) {
                    results.removeRows({0});
                    results.addCountRows(QStringLiteral("late.txt - "), {QStringLiteral("zz")}, {1}, {7});
                } else
                    QTest::keyClick(form.get(), Qt::Key_Escape);
                release.set_value();
            });

        clickHeader(*form, 0);

        QVERIFY(!form->sortInProgress());
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
        // The rows a run adds meanwhile come after the sorted ones; a list that lost rows, or
        // whose sort was stopped, stays as it is.
        const QStringList now = rowPairs(results.snapshot());
        if (meanwhile == QLatin1String("add"))
            QCOMPARE(now, sorted + QStringList({"late.txt - zz|7", "late.txt - aa|8"}));
        else if (meanwhile == QLatin1String("remove"))
            QCOMPARE(now, unsorted.mid(1));
        else if (meanwhile == QLatin1String("replace"))
            QCOMPARE(now, unsorted.mid(1) + QStringList({"late.txt - zz|7"}));
        else
            QCOMPARE(now, unsorted);
        // The sort indicator is off in every case, also when the sorted order was kept with rows
        // after it.
        QVERIFY(!form->ListView3->header()->isSortIndicatorShown());
    }

    void nothingTickedIsSaidInOneMessage_data()
    {
        // With rows or without, nothing is ticked, so every command has nothing to put out.
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("withRows");
        QTest::newRow("copy, none ticked") << "actionCopyResults" << true;
        QTest::newRow("copy, empty list") << "actionCopyResults" << false;
        QTest::newRow("text file, none ticked") << "actionSaveText" << true;
        QTest::newRow("text file, empty list") << "actionSaveText" << false;
        QTest::newRow("spreadsheet, none ticked") << "actionSaveExcel" << true;
        QTest::newRow("spreadsheet, empty list") << "actionSaveExcel" << false;
        QTest::newRow("csv, none ticked") << "actionSaveCsv" << true;
    }
    void nothingTickedIsSaidInOneMessage()
    {
        QFETCH(QString, command);
        QFETCH(bool, withRows);
        FakePlatform platform;
        // The log is shared with the factory, so any calls the form makes on a workbook can be
        // read here.
        auto log = std::make_shared<SpreadsheetLog>();
        platform.spreadsheetFactory = fakeSpreadsheetFactory(log);
        // A save name is waiting, so a save prompt that did come would be answered and write a
        // file; the checks below show that none came.
        platform.saveAnswers.push_back(m_dir->filePath(QStringLiteral("results.txt")));
        platform.clipboard = QStringLiteral("before");
        auto form = start(platform);
        if (withRows)
            addResults(*form, {"apple", "pear"}, {"3", "0"});

        findAction(*form, qPrintable(command))->trigger();

        // Exactly one message, whether the list is empty or only unticked.
        QCOMPARE(platform.messages().size(), 1);
        QVERIFY(platform.callsOf(QStringLiteral("save")).empty()); // not even asked for a name
        QVERIFY(QDir(m_dir->path()).isEmpty());
        QCOMPARE(platform.clipboard, QStringLiteral("before"));
        QVERIFY(log->calls.isEmpty()); // no workbook
        QVERIFY(platform.errorReports().isEmpty());
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
    }

    void eachOutputConfirmsInTheStatusBar()
    {
        FakePlatform platform;
        auto log = std::make_shared<SpreadsheetLog>();
        // The log's workbook path is the one the status message names.
        log->workbookPath = QStringLiteral("/cache/Results 2024-01-01.xlsx");
        platform.spreadsheetFactory = fakeSpreadsheetFactory(log);
        auto form = start(platform);
        // Two rows are ticked, apple and fig, so each output confirms 2 rows.
        addResults(*form, {"apple", "pear", "fig"}, {"3", "0", "1"}, {0, 2});

        form->PushButton9_Click();
        QCOMPARE(form->statusMessage(), QStringLiteral("Copied 2 rows"));
        // Each save takes the next queued answer from saveAnswers.
        platform.saveAnswers.push_back(m_dir->filePath(QStringLiteral("results.txt")));
        form->PushButton7_Click();
        QCOMPARE(form->statusMessage(), QStringLiteral("Saved 2 rows to results.txt"));
        form->PushButton13_Click();
        QCOMPARE(form->statusMessage(), QStringLiteral("Workbook opened: /cache/Results 2024-01-01.xlsx"));
        platform.saveAnswers.push_back(m_dir->filePath(QStringLiteral("results.csv")));
        form->saveResultsAsCsv();
        QCOMPARE(form->statusMessage(), QStringLiteral("Saved 2 rows to results.csv"));

        // A save that fails confirms nothing.
        form->statusBar()->clearMessage();
        // The folder does not exist, so the save fails with an error report.
        platform.saveAnswers.push_back(m_dir->filePath(QStringLiteral("missing/results.txt")));
        form->PushButton7_Click();
        QCOMPARE(platform.errorReports().size(), 1);
        QCOMPARE(form->statusMessage(), QString());
        platform.saveAnswers.push_back(m_dir->filePath(QStringLiteral("missing/results.csv")));
        form->saveResultsAsCsv();
        QCOMPARE(platform.errorReports().size(), 2);
        QCOMPARE(form->statusMessage(), QString());
    }

    void droppedFilesAndFoldersGoWhereTheirButtonsPutThem()
    {
        FakePlatform platform;
        auto form = start(platform);
        QDir dir(m_dir->path());
        QVERIFY(dir.mkpath(QStringLiteral("folder/sub")));
        const QByteArray root = QFile::encodeName(m_dir->path());
        writeTestFile(root + "/one.txt", "x");
        writeTestFile(root + "/caf\xe9.log", "x"); // a name that is not UTF-8
        writeTestFile(root + "/folder/b.txt", "x");
        writeTestFile(root + "/folder/a.doc", "x");
        writeTestFile(root + "/folder/sub/c.TXT", "x");
        // The stored extension "doc" is offered as the prompt's default; the queued answer "txt"
        // is given and then stored.
        Settings::write(Settings::Key::Extension, QStringLiteral("doc"));
        platform.inputAnswers.push_back(QStringLiteral("txt"));

        // The drop holds a file, a folder and another file, in that order.
        QVERIFY(drop(form->ListView1, urls({root + "/one.txt", root + "/folder", root + "/caf\xe9.log"})));

        // The folder after the prompt of Add All File(s) In Folder, asked as that command asks it.
        const auto prompts = platform.callsOf(QStringLiteral("input"));
        QCOMPARE(prompts.size(), size_t(1));
        QCOMPARE(prompts[0].defaultAnswer, QStringLiteral("doc"));
        QCOMPARE(FormEnvironment::stored("Extension"), QStringLiteral("txt"));
        const QString base = decodePath(root);
        // The folder adds b.txt and sub/c.TXT, so its scan looks into subfolders and matches the
        // extension without regard to case, while a.doc stays out. The folder's files take its
        // place between the two dropped files, and the name that is not UTF-8 appears as
        // decodePath gives it.
        QCOMPARE(texts(form->ListView1),
                 QStringList({base + "/one.txt", base + "/folder/b.txt", base + "/folder/sub/c.TXT",
                              decodePath(root + "/caf\xe9.log")}));
        QVERIFY(platform.errorReports().isEmpty());
        QVERIFY(!form->scanInProgress());

        // A cancelled prompt scans nothing but still adds the files.
        QVERIFY(drop(form->ListView1, urls({root + "/folder", root + "/one.txt"})));
        QCOMPARE(texts(form->ListView1).size(), 5);
        QCOMPARE(texts(form->ListView1).last(), base + "/one.txt");
    }

    void droppedListFilesAndTextBecomeEntries()
    {
        FakePlatform platform;
        auto form = start(platform);
        const QByteArray root = QFile::encodeName(m_dir->path());
        writeTestFile(root + "/words.txt", "one\r\ntwo\r\n");
        writeTestFile(root + "/more.txt", "three");

        // The missing file brings one "File not found" message, and the other two files still
        // load, with each CRLF line becoming an entry.
        QVERIFY(
            drop(form->ListView2, urls({root + "/words.txt", root + "/missing.txt", root + "/more.txt"})));
        QCOMPARE(texts(form->ListView2), QStringList({"one", "two", "three"}));
        QCOMPARE(platform.messages(), QStringList({"File not found"})); // as the button says it

        auto text = std::make_unique<QMimeData>();
        // Dropped text splits at CRLF and at a lone LF; the space inside "beta gamma" stays.
        text->setText(QStringLiteral("alpha\r\nbeta gamma\nlast"));
        QVERIFY(drop(form->ListView2, text));
        QCOMPARE(texts(form->ListView2), QStringList({"one", "two", "three", "alpha", "beta gamma", "last"}));

        // The results list takes no drop, the file list no text.
        QVERIFY(!drop(form->ListView3, urls({root + "/words.txt"})));
        QVERIFY(!drop(form->ListView1, text));
        QCOMPARE(form->ListView1->items().count(), 0);
        QCOMPARE(form->ListView3->items().count(), 0);
    }

    void theWindowGrowsAndTheListsTakeTheRoom()
    {
        FakePlatform platform;
        auto form = start(platform);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QSize original = form->size();
        // The original size is already the smallest the window allows.
        QCOMPARE(form->minimumSize().expandedTo(form->minimumSizeHint()), original); // the smallest
        const auto sizes = [&] {
            QList<QSize> out;
            // Indexes 0 to 2 are the lists, 3 and 4 the first two buttons, 5 the frame and 6 the
            // bar.
            const QList<QWidget*> widgets{form->ListView1,      form->ListView2,      form->ListView3,
                                          form->PushButtons[0], form->PushButtons[1], form->Frame1,
                                          form->ProgressBar1};
            for (QWidget* w : widgets)
                out << w->size();
            return out;
        };
        const QList<QSize> before = sizes();
        const int resultsColumn = form->ListView3->header()->sectionSize(0);

        // Grows the window by 500 × 300 pixels; QTRY waits until the new size has been applied.
        form->resize(original + QSize(500, 300));
        QTRY_COMPARE(form->size(), original + QSize(500, 300));
        const QList<QSize> after = sizes();
        // The lists grow: the results list by the whole height and by more of the width.
        QCOMPARE(after[2].height() - before[2].height(), 300);
        QCOMPARE(after[0].height() - before[0].height() + after[1].height() - before[1].height(), 300);
        QVERIFY(after[2].width() - before[2].width() > after[0].width() - before[0].width());
        QCOMPARE(after[0].width() - before[0].width() + after[2].width() - before[2].width(), 500);
        // Buttons, the frame and the bar keep their height; the results' first column takes the room.
        for (int i : {3, 4, 5, 6})
            QCOMPARE(after[i].height(), before[i].height());
        // The results list's first column grows by exactly the width the list gained.
        QCOMPARE(form->ListView3->header()->sectionSize(0) - resultsColumn,
                 after[2].width() - before[2].width());
        // The model keeps the design's 6000 twips for that column although it is drawn wider.
        QCOMPARE(form->ListView3->items().columnHeaderWidth(1), 6000); // the design's width stays

        form->resize(original - QSize(200, 100)); // never below the original size
        QTRY_COMPARE(form->size(), original);
    }

    // The first form grows, moves the column splitter by 100 pixels and widens the Count column,
    // and is then destroyed. The second form must come back with the same size, splitter and
    // column.
    void theLayoutIsRemembered()
    {
        QSize grown;
        QList<int> split;
        {
            FakePlatform platform;
            auto form = start(platform);
            form->show();
            QVERIFY(QTest::qWaitForWindowExposed(form.get()));
            grown = form->size() + QSize(300, 200);
            form->resize(grown);
            auto* columns = form->findChild<QSplitter*>(QStringLiteral("ColumnSplitter"));
            QTRY_COMPARE(form->size(), grown);
            split = {columns->sizes()[0] + 100, columns->sizes()[1] - 100};
            columns->setSizes(split);
            emit columns->splitterMoved(split[0], 1);         // as a drag of its handle tells it
            form->ListView3->header()->resizeSection(1, 120); // a column dragged wider
            // The layout is saved later, not at once, so the wait for ListView3Columns to be
            // stored keeps the first form alive until the save has happened.
            QTRY_VERIFY(!Settings::read(Settings::Key::ListView3Columns).isEmpty());
        }
        FakePlatform platform;
        auto form = start(platform);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(form->size(), grown);
        QCOMPARE(form->findChild<QSplitter*>(QStringLiteral("ColumnSplitter"))->sizes(), split);
        QCOMPARE(form->ListView3->header()->sectionSize(1), 120);
        // 120 pixels read back as 1800 twips, at 15 twips to the pixel.
        QCOMPARE(form->ListView3->items().columnHeaderWidth(2), 1800);
    }

    void aLayoutThatCannotBeKeptIsReportedOnce()
    {
        QVERIFY(QDir().mkpath(m_env->settingsFile())); // a folder where the file would be
        FakePlatform platform;
        auto form = start(platform);
        // Start-up's own failed writes come first, so only the count added after them is checked.
        const qsizetype atStart = platform.errorReports().size(); // start-up's own writes
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->resize(form->size() + QSize(100, 100));
        // The resize leads to a deferred save, whose failure gives one report naming saveLayout.
        QTRY_COMPARE(platform.errorReports().size(), atStart + 1);
        QVERIFY(platform.errorReports().last().startsWith(
            QStringLiteral("Is a directory\r\nin Kestrune2021/08/31.Form1.saveLayout at line 100\r\r")));
        // The timer named layoutSave drives the save: it is idle after the first save and started
        // again by the second resize.
        auto* save = form->findChild<QTimer*>(QStringLiteral("layoutSave"));
        QVERIFY(save && !save->isActive());
        form->resize(form->size() + QSize(100, 100));
        QVERIFY(save->isActive());
        QTRY_VERIFY(!save->isActive()); // the second save has come and gone without a word
        // The second failure adds no report, so the failed save is reported only once here.
        QCOMPARE(platform.errorReports().size(), atStart + 1);
    }

    void tabFollowsTheLayout()
    {
        FakePlatform platform;
        auto form = start(platform);
        showActive(*form);
        form->ListView1->setFocus();
        QStringList order{form->focusWidget()->objectName()};
        // Eighteen Tab presses from ListView1 go through the left side's lists and buttons row by
        // row, then the right side from the count option down, and wrap back to ListView1 and
        // PushButton4.
        for (int i = 0; i < 18; ++i) {
            // Each press goes to whichever widget has the focus at that moment.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order,
                 QStringList({"ListView1", "PushButton4", "PushButton1", "PushButton11", "PushButton12",
                              "ListView2", "PushButton6", "PushButton3", "PushButton5", "PushButton10",
                              "Option1", "PushButton2", "ListView3", "PushButton7", "PushButton13",
                              "PushButton9", "PushButton8", "ListView1", "PushButton4"}));
    }
};

// QTEST_MAIN makes the application object and runs each private slot in turn.
QTEST_MAIN(Form1WindowTest)
#include "Form1WindowTest.moc"
