// The menu bar, the keys, the status bar, the Tab order and the layout the user leaves: additions
// around the design's window. Every menu command runs the handler its button runs.
#include "app/Form1.h"

#include "app/Settings.h"
#include "common/AppTitle.h"
#include "common/BuildConfig.h"
#include "common/ErrorReport.h"
#include "common/Failure.h"
#include "output/ResultRows.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>

namespace tallyfold {

namespace {

// Calls back when a control is enabled or disabled; controls have no signal for it.
class EnabledWatcher : public QObject
{
public:
    EnabledWatcher(QObject* parent, std::function<void()> changed)
        : QObject(parent), m_changed(std::move(changed))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange)
            m_changed();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_changed;
};

// The desktop's own font for menus and the status bar: the window's bold font belongs to the
// design's controls. Marked as set, so that it does not inherit the window's.
QFont plainFont()
{
    QFont font = QApplication::font();
    font.setResolveMask(QFont::AllPropertiesResolved);
    return font;
}

QMenu* newMenu(const QString& title, const char* objectName, QWidget* parent)
{
    auto* menu = new QMenu(title, parent);
    menu->setObjectName(QLatin1String(objectName));
    menu->setFont(plainFont());
    return menu;
}

} // namespace

QAction* Form1::addCommand(QMenu* menu, const char* objectName, const QString& text, const QKeySequence& key,
                           void (Form1::*handler)())
{
    auto* action = new QAction(text, this);
    action->setObjectName(QLatin1String(objectName));
    if (!key.isEmpty())
        action->setShortcut(key);
    if (handler)
        connect(action, &QAction::triggered, this, handler);
    if (menu)
        menu->addAction(action);
    return action;
}

void Form1::mirror(QAction* action, QAbstractButton* control)
{
    action->setCheckable(true);
    action->setChecked(control->isChecked());
    action->setEnabled(control->isEnabled());
    // The control stays the one source: the menu sets it, and its own handler runs as for a click.
    connect(action, &QAction::triggered, control, [control](bool on) { control->setChecked(on); });
    connect(control, &QAbstractButton::toggled, action, &QAction::setChecked);
    control->installEventFilter(
        new EnabledWatcher(action, [action, control] { action->setEnabled(control->isEnabled()); }));
}

void Form1::createMenus()
{
    // File, Edit, Count, Results, Help: a further menu goes before Help.
    QMenuBar* bar = menuBar();
    bar->setFont(plainFont());
    bar->addMenu(createFileMenu());
    bar->addMenu(createEditMenu());
    bar->addMenu(m_countMenu = createCountMenu());
    bar->addMenu(createResultsMenu());
    bar->addMenu(m_helpMenu = createHelpMenu());
}

QMenu* Form1::createFileMenu()
{
    QMenu* menu = newMenu(tr("&File"), "menuFile", this);
    addCommand(menu, "actionAddFiles", tr("Add &Files..."), QKeySequence(tr("Ctrl+O")),
               &Form1::PushButton4_Click);
    addCommand(menu, "actionAddFolder", tr("Add All Files In F&older..."), QKeySequence(tr("Ctrl+Shift+O")),
               &Form1::PushButton1_Click);
    addCommand(menu, "actionLoadEntries", tr("&Load Text Entries..."), QKeySequence(tr("Ctrl+L")),
               &Form1::PushButton3_Click);
    menu->addSeparator();
    addCommand(menu, "actionSaveText", tr("&Save Results As Text File..."), QKeySequence(tr("Ctrl+S")),
               &Form1::PushButton7_Click);
    addCommand(menu, "actionSaveExcel", tr("Save Results As &Excel File..."), {}, &Form1::PushButton13_Click);
    menu->addSeparator();
    QAction* quit = addCommand(menu, "actionQuit", tr("&Quit"), QKeySequence(tr("Ctrl+Q")), nullptr);
    connect(quit, &QAction::triggered, this, &QWidget::close);
    return menu;
}

QMenu* Form1::createEditMenu()
{
    QMenu* menu = newMenu(tr("&Edit"), "menuEdit", this);
    addCommand(menu, "actionCopyResults", tr("&Copy Results To Clipboard"), QKeySequence(tr("Ctrl+Shift+C")),
               &Form1::PushButton9_Click);
    addCommand(menu, "actionSelectAll", tr("Select &All"), QKeySequence(tr("Ctrl+A")), &Form1::selectAllRows);
    menu->addSeparator();
    addCommand(menu, "actionTickAll", tr("&Tick All"), {}, &Form1::tickAll);
    addCommand(menu, "actionUntickAll", tr("&Untick All"), {}, &Form1::untickAll);
    addCommand(menu, "actionInvertTicks", tr("&Invert Ticks"), {}, &Form1::invertTicks);
    addCommand(menu, "actionTickAboveZero", tr("Tick Rows With Counts Above &Zero"), {},
               &Form1::tickRowsAboveZero);
    menu->addSeparator();
    addCommand(menu, "actionRemoveSelected", tr("&Remove Selected Rows"), QKeySequence(QKeySequence::Delete),
               &Form1::removeSelectedRows);
    menu->addSeparator();
    addCommand(menu, "actionClearFiles", tr("Clear &File List"), {}, &Form1::PushButton11_Click);
    addCommand(menu, "actionClearEntries", tr("Clear Text &Entries"), {}, &Form1::PushButton5_Click);
    addCommand(menu, "actionClearResults", tr("Clear Re&sults"), {}, &Form1::PushButton8_Click);
    return menu;
}

QMenu* Form1::createCountMenu()
{
    // Start and Stop, then the count options as the frame shows them. Further options of a count
    // go after these: a checkable command kept in step with its control by mirror().
    QMenu* menu = newMenu(tr("&Count"), "menuCount", this);
    addCommand(menu, "actionStart", tr("&Start Counting"), QKeySequence(Qt::Key_F5),
               &Form1::PushButton2_Click);
    addCommand(menu, "actionStop", tr("S&top"), QKeySequence(Qt::Key_Escape), &Form1::stopWork)
        ->setEnabled(false);
    menu->addSeparator();
    auto* modes = new QActionGroup(this);
    QAction* one = addCommand(menu, "actionOption1", tr("Give &One Count For All Files"), {}, nullptr);
    QAction* separate =
        addCommand(menu, "actionOption2", tr("Give Separate Counts For &Each File"), {}, nullptr);
    modes->addAction(one);
    modes->addAction(separate);
    mirror(one, Option1);
    mirror(separate, Option2);
    mirror(addCommand(menu, "actionCheck1", tr("Include &Filename Next To Results"), {}, nullptr), Check1);

    // The matching options have no control of their own: the settings are their one source. No
    // shortcut keys: an option that changes every count should not flip by a stray key.
    menu->addSeparator();
    QMenu* encodings = newMenu(tr("E&ncoding"), "menuEncoding", menu);
    menu->addMenu(encodings);
    auto* encodingGroup = new QActionGroup(this);
    const struct
    {
        TextEncoding encoding;
        const char* objectName;
        QString text;
    } choices[] = {{TextEncoding::Windows1252, "actionEncoding1252", tr("&Windows-1252")},
                   {TextEncoding::Utf8, "actionEncodingUtf8", tr("&UTF-8")},
                   {TextEncoding::Automatic, "actionEncodingAutomatic", tr("&Automatic")}};
    for (const auto& choice : choices) {
        QAction* action = addCommand(encodings, choice.objectName, choice.text, {}, nullptr);
        action->setCheckable(true);
        encodingGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, e = choice.encoding] { chooseEncoding(e); });
        m_encodingActions[size_t(choice.encoding)] = action;
    }
    m_ignoreCaseAction = addCommand(menu, "actionIgnoreCase", tr("&Ignore Case"), {}, nullptr);
    m_wholeWordsAction = addCommand(menu, "actionWholeWords", tr("&Whole Words"), {}, nullptr);
    m_ignoreCaseAction->setCheckable(true);
    m_wholeWordsAction->setCheckable(true);
    connect(m_ignoreCaseAction, &QAction::triggered, this, &Form1::setIgnoreCase);
    connect(m_wholeWordsAction, &QAction::triggered, this, &Form1::setWholeWords);
    // The file may have been edited since: the menu shows what the next count will read.
    connect(menu, &QMenu::aboutToShow, this, [this] { showMatchOptions(Settings::matchOptions()); });
    return menu;
}

void Form1::chooseEncoding(TextEncoding encoding)
{
    storeMatchOption("chooseEncoding", Settings::Key::Encoding, Settings::fromEncoding(encoding));
}

void Form1::setIgnoreCase(bool on)
{
    storeMatchOption("setIgnoreCase", Settings::Key::IgnoreCase, Settings::fromTruth(on));
}

void Form1::setWholeWords(bool on)
{
    storeMatchOption("setWholeWords", Settings::Key::WholeWords, Settings::fromTruth(on));
}

void Form1::storeMatchOption(const char* handler, Settings::Key key, const QString& value)
{
    // Trapped like the option handlers of the frame. Whether or not the value reached the file,
    // the menu and the status bar show what the next count will read: Qt keeps a value it could
    // not save for the session only when it had read the file.
    Statements s(m_platform, formLocation(handler));
    s.run(100, [&] { Settings::write(key, value); });
    showMatchOptions(Settings::matchOptions());
}

void Form1::showMatchOptions(const MatchOptions& options)
{
    m_encodingActions[size_t(options.encoding)]->setChecked(true);
    m_ignoreCaseAction->setChecked(options.ignoreCase);
    m_wholeWordsAction->setChecked(options.wholeWords);
    // Named while any differs from the default, so that nobody reads counts made under an option
    // they forgot.
    QStringList named;
    if (options.encoding == TextEncoding::Utf8)
        named << tr("UTF-8");
    else if (options.encoding == TextEncoding::Automatic)
        named << tr("Automatic encoding");
    if (options.ignoreCase)
        named << tr("Ignore case");
    if (options.wholeWords)
        named << tr("Whole words");
    m_statusMatchOptions->setText(named.join(QStringLiteral(" \u00B7 ")));
    m_statusMatchOptions->setVisible(!named.isEmpty());
}

QString Form1::statusMatchOptions() const
{
    return m_statusMatchOptions->isHidden() ? QString() : m_statusMatchOptions->text();
}

QMenu* Form1::createResultsMenu()
{
    // The last finished run's views, and the results list in one more form.
    QMenu* menu = newMenu(tr("&Results"), "menuResults", this);
    addCommand(menu, "actionResultsTable", tr("Show &Table..."), QKeySequence(tr("Ctrl+T")),
               &Form1::showResultsTable);
    addCommand(menu, "actionResultsChart", tr("Show C&hart..."), {}, &Form1::showResultsChart);
    menu->addSeparator();
    addCommand(menu, "actionSaveCsv", tr("Save Results As &CSV..."), {}, &Form1::saveResultsAsCsv);
    return menu;
}

QMenu* Form1::createHelpMenu()
{
    QMenu* menu = newMenu(tr("&Help"), "menuHelp", this);
    addCommand(menu, "actionAbout", tr("&About Tallyfold"), {}, &Form1::showAbout);
    return menu;
}

void Form1::showAbout()
{
    m_platform.showMessage(tr("Tallyfold %1\n\nCounts how many times each text entry occurs in a list of "
                              "files.\n\nSettings are kept in:\n%2")
                               .arg(QStringLiteral(TALLYFOLD_VERSION), Settings::filePath()),
                           tr("About Tallyfold"));
}

void Form1::createContextMenus()
{
    // The same commands as the menu bar's; they act on the list the menu was opened on.
    const auto action = [this](const char* name) { return findChild<QAction*>(QLatin1String(name)); };
    auto* copySelected = new QAction(tr("&Copy Selected Rows"), this);
    copySelected->setObjectName(QStringLiteral("actionCopySelected"));
    copySelected->setShortcut(QKeySequence::Copy);
    copySelected->setShortcutContext(Qt::WidgetShortcut); // Ctrl+C in the results list only
    connect(copySelected, &QAction::triggered, this, &Form1::copySelectedResults);
    ListView3->addAction(copySelected);

    const std::array<ListView*, 3> lists{ListView1, ListView2, ListView3};
    const char* const clears[3] = {"actionClearFiles", "actionClearEntries", "actionClearResults"};
    for (size_t i = 0; i < lists.size(); ++i) {
        ListView* list = lists[i];
        QMenu* menu = newMenu({}, "", this);
        menu->setObjectName(list->objectName() + QStringLiteral("Menu"));
        if (list == ListView3)
            menu->addAction(copySelected);
        menu->addAction(action("actionRemoveSelected"));
        menu->addAction(action("actionSelectAll"));
        if (list == ListView3) {
            menu->addSeparator();
            for (const char* tick :
                 {"actionTickAll", "actionUntickAll", "actionInvertTicks", "actionTickAboveZero"})
                menu->addAction(action(tick));
        }
        menu->addSeparator();
        menu->addAction(action(clears[i]));
        m_listMenus[i] = menu;
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QWidget::customContextMenuRequested, this, [this, list, menu](const QPoint& pos) {
            m_lastList = list;
            menu->popup(list->viewport()->mapToGlobal(pos));
        });
    }
}

void Form1::createStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setFont(plainFont());
    m_statusMatchOptions = new QLabel(bar);
    m_statusMatchOptions->setObjectName(QStringLiteral("statusMatchOptions"));
    m_statusMatchOptions->setToolTip(tr("Counts use these matching options: see the Count menu"));
    // Set apart from the counts beside it, and meant to be seen.
    QFont strong = plainFont();
    strong.setBold(true);
    m_statusMatchOptions->setFont(strong);
    m_statusMatchOptions->setContentsMargins(0, 0, twipsToPixels(240), 0);
    bar->addPermanentWidget(m_statusMatchOptions);
    m_statusCounts = new QLabel(bar);
    m_statusCounts->setObjectName(QStringLiteral("statusCounts"));
    bar->addPermanentWidget(m_statusCounts);
    for (ListView* list : {ListView1, ListView2, ListView3}) {
        ListModel* model = &list->items();
        connect(model, &QAbstractItemModel::rowsInserted, this, &Form1::updateStatusCounts);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &Form1::updateStatusCounts);
        connect(model, &QAbstractItemModel::modelReset, this, &Form1::updateStatusCounts);
        connect(model, &QAbstractItemModel::dataChanged, this, &Form1::updateStatusCounts);
    }
    connect(&ListView3->items(), &QAbstractItemModel::rowsInserted, this, &Form1::resultsAdded);
    updateStatusCounts();
    showMatchOptions(Settings::matchOptions());
}

void Form1::updateStatusCounts()
{
    m_statusCounts->setText(listCountsText(ListView1->items().count(), ListView2->items().count(),
                                           ListView3->items().count(), ListView3->items().tickedCount()));
}

QString Form1::statusCounts() const
{
    return m_statusCounts->text();
}

QString Form1::statusMessage() const
{
    return statusBar()->currentMessage();
}

void Form1::showStatus(const QString& text)
{
    statusBar()->showMessage(text);
}

void Form1::setTabOrderByLayout()
{
    // The left column from top to bottom, then the right, whatever the buttons' numbers.
    const std::vector<QWidget*> order = {ListView1,       PushButtons[3], PushButtons[0], PushButtons[10],
                                         PushButtons[11], ListView2,      PushButtons[5], PushButtons[2],
                                         PushButtons[4],  PushButtons[9], Option1,        Option2,
                                         Check1,          PushButtons[1], ListView3,      PushButtons[6],
                                         PushButtons[12], PushButtons[8], PushButtons[7]};
    for (size_t i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void Form1::restoreLayout()
{
    m_restoringLayout = true;
    const auto bytes = [](Settings::Key key) {
        return QByteArray::fromBase64(Settings::read(key).toLatin1());
    };
    const QByteArray geometry = bytes(Settings::Key::WindowGeometry);
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    m_columnsChosen = m_columns->restoreState(bytes(Settings::Key::ColumnSplitter));
    m_listSplit->restoreState(bytes(Settings::Key::ListSplitter));
    ListView1->setColumnWidthsText(Settings::read(Settings::Key::ListView1Columns));
    ListView2->setColumnWidthsText(Settings::read(Settings::Key::ListView2Columns));
    ListView3->setColumnWidthsText(Settings::read(Settings::Key::ListView3Columns));
    m_restoringLayout = false;
}

void Form1::scheduleLayoutSave()
{
    // Written a moment after the last change, not for every step of a drag.
    if (m_restoringLayout || !isVisible() || !m_layoutSave)
        return;
    m_layoutSave->start();
}

void Form1::saveLayout()
{
    m_layoutSave->stop();
    // Only what changed is written: showing the window is no change. A write that fails is
    // reported once a session (the layout changes often), and never while closing.
    Statements s(m_platform, formLocation("saveLayout"));
    const auto keep = [&](Settings::Key key, const QString& value) {
        try {
            if (Settings::read(key) != value)
                Settings::write(key, value);
        } catch (const Failure& failure) {
            if (!m_layoutSaveFailed && !m_closing)
                s.report(100, failure.description());
            m_layoutSaveFailed = true;
        }
    };
    const auto text = [](const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); };
    keep(Settings::Key::WindowGeometry, text(saveGeometry()));
    if (m_columnsChosen)
        keep(Settings::Key::ColumnSplitter, text(m_columns->saveState()));
    keep(Settings::Key::ListSplitter, text(m_listSplit->saveState()));
    keep(Settings::Key::ListView1Columns, ListView1->columnWidthsText());
    keep(Settings::Key::ListView2Columns, ListView2->columnWidthsText());
    keep(Settings::Key::ListView3Columns, ListView3->columnWidthsText());
}

} // namespace tallyfold
