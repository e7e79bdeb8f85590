#pragma once

#include "app/Settings.h"
#include "common/ProgressDisplay.h"
#include "components/ListView.h"
#include "counting/MatchOptions.h"
#include "platform/Platform.h"

#include <QCursor>
#include <QMainWindow>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QAction;
class QActionGroup;
class QCheckBox;
class QEventLoop;
class QGroupBox;
class QLabel;
class QMenu;
class QMimeData;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTimer;

namespace tallyfold {

struct RunCounts;
class Statements;

// The program's one window. Its handlers are thin: they read the lists, call plain functions and
// put the results back; every modal interaction goes through the Platform.
//
// The controls sit in the client area (centralWidget()) exactly where the window's design puts
// them while the window has its original size, which is also its smallest; a menu bar sits above
// it and a status bar below. When the window grows, the lists take the room.
class Form1 : public QMainWindow, public ProgressDisplay
{
    Q_OBJECT
public:
    // programFolder holds HAND-M.CUR, x/o.cjs and Samples/ (the executable's folder in use).
    Form1(Platform& platform, QString programFolder, QWidget* parent = nullptr);
    ~Form1() override;

    // Pointer values of the window: 0 arrow, 11 hourglass (busy), 99 the hand cursor.
    enum Pointer { DefaultPointer = 0, BusyPointer = 11, HandPointer = 99 };
    int mousePointer() const { return m_pointer; }
    void setMousePointer(int value);
    bool hasHandCursor() const { return m_handCursor.has_value(); }

    // ProgressDisplay, shown by ProgressBar1.
    void setPosition(double position) override;
    void setCaption(const QString& caption) override;
    void processEvents() override;
    bool ended() const override { return m_closing; } // a routine under way ends with the window
    double progressPosition() const { return m_progressPosition; }
    QString progressCaption() const { return m_progressCaption; }

    bool runInProgress() const { return m_runInProgress; }
    // The numbers of the last finished run (files, entries, counts, failed files) for the table
    // and the chart; null before the first run.
    std::shared_ptr<const RunCounts> lastRunCounts() const { return m_lastRun; }
    bool scanInProgress() const { return m_scanInProgress; }
    bool loadInProgress() const { return m_loadInProgress; }
    bool sortInProgress() const { return m_sorting; }
    // A results list this long is sorted on a thread of its own while the window goes on; a
    // shorter one at once.
    static constexpr int kSortAtOnceRows = 50000;
    // Called on the sort's thread before it sorts (tests hold a sort open with it).
    void setSortGate(std::function<void()> gate) { m_sortGate = std::move(gate); }

    int twipsToPixels(int twips) const { return tallyfold::twipsToPixels(twips, logicalDpiX()); }

    // The status bar: the lists' counts, and the last confirmation of an output.
    QString statusCounts() const;
    QString statusMessage() const;
    // The matching options in force as the status bar names them; empty (and hidden) at the
    // defaults.
    QString statusMatchOptions() const;

    // What a drop carries, taken from its mime data: local paths (in the reversible form of
    // common/Paths.h) or, without any, plain text.
    struct Dropped
    {
        QStringList paths;
        QString text;
    };
    static Dropped droppedItems(const QMimeData& data);

public slots:
    void Form_Load();
    void Option1_Click();
    void Option2_Click();
    void Check1_Click();

    void PushButton1_Click();  // Add All File(s) In Folder
    void PushButton2_Click();  // Start Counting
    void PushButton3_Click();  // Load Text Entries From File
    void PushButton4_Click();  // Add File(s)
    void PushButton5_Click();  // Clear List (entries)
    void PushButton6_Click();  // Add Text
    void PushButton7_Click();  // Save Results As Text File
    void PushButton8_Click();  // Clear Results
    void PushButton9_Click();  // Copy Results To Clipboard
    void PushButton10_Click(); // Load Sample/Example Data (entries)
    void PushButton11_Click(); // Clear List (files)
    void PushButton12_Click(); // Load Sample/Example Data (files)
    void PushButton13_Click(); // Save Results As Excel File

    // The Results menu.
    void saveResultsAsCsv(); // the results list as CSV, ticked rows as the text file takes them
    void showResultsTable(); // the last run's files-by-entries table in a window of its own
    void showResultsChart(); // the last run's counts as bars

    // The gestures around the design's controls.
    void dropOnFileList(const Form1::Dropped& dropped);  // files added, folders scanned
    void dropOnEntryList(const Form1::Dropped& dropped); // files loaded as list files, text split
    void removeSelectedRows();                           // of the list last in focus
    void selectAllRows();                                // of the list last in focus
    void tickAll();
    void untickAll();
    void invertTicks();
    void tickRowsAboveZero();
    void copySelectedResults(); // Ctrl+C in the results list: the selected rows, aligned
    void sortResultsBy(int column);
    void showAbout();

    // The Count menu's matching options: each stored at once; the next count reads them.
    void chooseEncoding(TextEncoding encoding);
    void setIgnoreCase(bool on);
    void setWholeWords(bool on);

signals:
    // Posted from worker threads when a result is ready; wakes the handler that waits for it.
    void workReady();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void createControls();
    void splitColumns();
    void ApplySkin();
    void RecordSampleFiles();
    bool SaveResultsAsExcelFileIsExcelInstalled();
    // The pointer rules of the mouse-move handlers.
    void defaultPointerRule();
    void handPointerRule();
    void setOptionValue(QRadioButton* option, bool value);
    void storeOptions(Statements& s);

    // Work that runs off the window's thread while the window goes on (a count, a folder scan,
    // loading list files). While one exists, Stop (Esc, the Count menu, the Start button, which
    // then reads stopCaption) and closing the window end it: stop, when given, is called on the
    // window's thread and must only ask, never wait.
    class Stoppable
    {
    public:
        Stoppable(Form1& window, QString stopCaption, std::function<void()> stop = {});
        ~Stoppable();
        Stoppable(const Stoppable&) = delete;
        Stoppable& operator=(const Stoppable&) = delete;
        const QString& stopCaption() const { return m_stopCaption; }
        bool stopped() const { return m_stopped; }
        void requestStop();

    private:
        Form1& m_window;
        QString m_stopCaption;
        std::function<void()> m_stop;
        bool m_stopped = false;
    };
    enum class WorkEnd { Done, Stopped, Closed };
    // Given a flag that is set when the wait ends early, and a wake-up to call whenever it has
    // something for the window.
    using Task = std::function<void(const std::atomic<bool>& stop, const std::function<void()>& wake)>;
    // The one way the window waits for work off its thread. Runs task, when given, on a thread
    // of its own and lets the window run (repaint, answer clicks) until done() holds and the task
    // has returned, the work is stopped, or the window closes. done is called on the window's
    // thread before the first wait and after every wake-up (workReady); it takes what the work
    // handed over. A task's exception is rethrown here. A task still running when the wait ends
    // early is left to end by itself (an open or a read may never return): it must own what it
    // touches, and it wakes nobody any more.
    WorkEnd runOffThread(Stoppable& work, const std::function<bool()>& done, const Task& task = {});
    // Reads a list file on a thread of its own while the window runs, adding the rows as they
    // come, until it ends or work is stopped.
    void readListFileOffThread(Stoppable& work, const QString& path,
                               const std::function<void(const QStringList&)>& addRows, TextEncoding encoding);
    void stopWork();    // Stop: asks every work under way to end
    void startOrStop(); // the Start Counting button: Start, or Stop while work is under way
    void updateRunControls();
    // Separate counts of this many rows: true when they fit in the free memory or the user
    // chose to count anyway.
    bool resultRowsFitOrAccepted(std::uint64_t rows);

    // Shared by a button and a drop: the extension prompt (100 to 104) and the scan from 334 on.
    QString askExtension(Statements& s);
    void scanFolderIntoFileList(Statements& s, const QString& folder, const QString& answer);
    void loadEntryFiles(Statements& s, const QStringList& paths);

    // Menus, keys, status bar (Form1Menus.cpp).
    void createMenus();
    QMenu* createFileMenu();
    QMenu* createEditMenu();
    QMenu* createCountMenu();
    QMenu* createResultsMenu();
    QMenu* createHelpMenu();
    QAction* addCommand(QMenu* menu, const char* objectName, const QString& text, const QKeySequence& key,
                        void (Form1::*handler)());
    // Keeps a checkable menu command and a control in step both ways, enabled state included.
    void mirror(QAction* action, QAbstractButton* control);
    void createStatusBar();
    void updateStatusCounts();
    // The menu's checks and the status bar's indicator, from these options.
    void showMatchOptions(const MatchOptions& options);
    void storeMatchOption(const char* handler, Settings::Key key, const QString& value);
    void showStatus(const QString& text);
    // "Saved 28 rows to results.txt": the ticked rows of rows, which a save wrote to path.
    static QString savedStatus(const RowTable& rows, const QString& path);
    void setTabOrderByLayout();
    void createContextMenus();

    // Gestures (Form1Gestures.cpp).
    bool listEvent(ListView* list, QObject* watched, QEvent* event);
    ListView* activeList() const;
    void removeRowsOf(ListView* list, std::vector<int> rows);
    void changeTicks(int change);
    void toggleSelectedTicks();
    void resultsAdded();

    // The layout the user leaves (Form1Menus.cpp): window geometry, splitters, column widths.
    void restoreLayout();
    void scheduleLayoutSave();
    void saveLayout();

    Platform& m_platform;
    QString m_programFolder;

public:
    // The controls, named as the window's design names them.
    ListView* ListView1 = nullptr;
    ListView* ListView2 = nullptr;
    ListView* ListView3 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QRadioButton* Option1 = nullptr;
    QRadioButton* Option2 = nullptr;
    QCheckBox* Check1 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    std::array<QPushButton*, 13> PushButtons{}; // PushButton1 .. PushButton13 at index 0 .. 12

private:
    // The client area and what holds the controls in it.
    QWidget* m_client = nullptr;
    QSplitter* m_columns = nullptr;   // left column | right column
    QSplitter* m_listSplit = nullptr; // file list block / entry list block
    QWidget* m_filesBlock = nullptr;
    QWidget* m_entriesBlock = nullptr;
    QWidget* m_rightColumn = nullptr;

    QMenu* m_countMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    std::array<QMenu*, 3> m_listMenus{}; // the context menus of ListView1 .. ListView3
    QLabel* m_statusCounts = nullptr;
    QLabel* m_statusMatchOptions = nullptr;
    std::array<QAction*, 3> m_encodingActions{}; // Windows-1252, UTF-8, Automatic
    QAction* m_ignoreCaseAction = nullptr;
    QAction* m_wholeWordsAction = nullptr;
    QTimer* m_layoutSave = nullptr;
    ListView* m_lastList = nullptr;
    int m_sortColumn = -1;
    bool m_sortDescending = false;
    bool m_sorting = false;
    std::function<void()> m_sortGate;
    bool m_restoringLayout = false;
    bool m_layoutSaveFailed = false;
    bool m_columnsChosen = false; // the user has moved the split between the columns

    int m_pointer = DefaultPointer;
    std::optional<QCursor> m_handCursor;
    double m_progressPosition = 0;
    QString m_progressCaption;
    bool m_runInProgress = false;
    std::shared_ptr<const RunCounts> m_lastRun;
    bool m_closing = false;
    bool m_scanInProgress = false;
    bool m_loadInProgress = false;
    bool m_saveInProgress = false; // a save of the results list, which may wait on a slow reader
    // The work under way off the window's thread, and the event loops waiting for it.
    std::vector<Stoppable*> m_works;
    std::vector<QEventLoop*> m_waits;
    int m_wakes = 0;
};

} // namespace tallyfold
