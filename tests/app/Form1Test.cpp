/*
 * Checks Form1 at start-up and in how it looks: how Option1, Option2 and Check1 are stored and
 * restored, how stored truth values are read, and how malformed or unwritable settings are
 * reported while start-up goes on. It also checks where every control sits, how big it is and what
 * it says. Each test gets a new FormEnvironment from init and a FakePlatform that records message
 * boxes, prompts and error reports, and start builds the form against that platform. Values
 * written with Settings::write before start are what the form reads while it loads, and stored
 * reads back what the form wrote.
 */
#include "app/Form1.h"
#include "app/Settings.h"
#include "common/BuildConfig.h"
#include "common/ErrorReport.h"
#include "support/FakePlatform.h"
#include "support/FileAccess.h"
#include "support/StartedForm.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSplitter>
#include <QStyle>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tallyfold;

class Form1Test : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormEnvironment> m_env;

    // Every form in these tests is made here, so a test can start a second form after the first is
    // gone and see what the first one stored.
    std::unique_ptr<Form1> start(FakePlatform& platform) { return m_env->start(platform); }

    // Returns the raw text under a key, so the tests see the form's own spelling, such as "True",
    // "False" or "0".
    static QString stored(const char* key) { return FormEnvironment::stored(key); }

private slots:
    void init() { m_env = std::make_unique<FormEnvironment>(); }

    // A first start finds nothing stored. One count is chosen, and Check1 is ticked but greyed
    // while that option holds.
    void firstStartSelectsOneCountAndGreysTheCheckBox()
    {
        FakePlatform platform;
        auto form = start(platform);
        QVERIFY(form->Option1->isChecked());
        QVERIFY(!form->Option2->isChecked());
        QCOMPARE(form->Check1->checkState(), Qt::Checked);
        QVERIFY(!form->Check1->isEnabled());
        QVERIFY(platform.errorReports().isEmpty());
        QCOMPARE(form->windowTitle(), QStringLiteral("Tallyfold"));
    }

    // The first form stores the choices and is destroyed at the end of its block. The second form
    // reads them back at its start, so the two blocks are what make this a restore check.
    void optionClicksStoreBothKeysAndAreRestored()
    {
        {
            FakePlatform platform;
            auto form = start(platform);
            form->Option2->click();
            QVERIFY(form->Check1->isEnabled());
            QCOMPARE(form->Check1->checkState(), Qt::Checked); // the tick is kept
            // A click on one option writes both keys, so the two keys change together.
            QCOMPARE(stored("Option1"), QStringLiteral("False"));
            QCOMPARE(stored("Option2"), QStringLiteral("True"));
            form->Check1->click();
            // An unticked Check1 is stored as "0", not as "False".
            QCOMPARE(stored("Check1"), QStringLiteral("0"));
        }
        {
            FakePlatform platform;
            auto form = start(platform);
            QVERIFY(form->Option2->isChecked());
            QVERIFY(!form->Option1->isChecked());
            QVERIFY(form->Check1->isEnabled());
            // The "0" stored above comes back as unticked. Check1 stays enabled because Option2
            // was restored.
            QCOMPARE(form->Check1->checkState(), Qt::Unchecked);
            form->Option1->click();
            QVERIFY(!form->Check1->isEnabled());
            QCOMPARE(stored("Option1"), QStringLiteral("True"));
            QCOMPARE(stored("Option2"), QStringLiteral("False"));
        }
    }

    // The separate column is what the form should show: true means Option2 ends checked and Check1
    // enabled. "0" reads as false, "-1" as true, and letter case does not matter.
    void truthValuesReadInAnyForm_data()
    {
        QTest::addColumn<QString>("option1");
        QTest::addColumn<QString>("option2");
        QTest::addColumn<bool>("separate");
        QTest::newRow("words") << "True"
                               << "False" << false;
        QTest::newRow("letter case") << "fALSE"
                                     << "tRuE" << true;
        QTest::newRow("numbers") << "0"
                                 << "-1" << true;
    }
    void truthValuesReadInAnyForm()
    {
        QFETCH(QString, option1);
        QFETCH(QString, option2);
        QFETCH(bool, separate);
        // Written before start, so the form's load reads them.
        Settings::write(Settings::Key::Option1, option1);
        Settings::write(Settings::Key::Option2, option2);
        FakePlatform platform;
        auto form = start(platform);
        QCOMPARE(form->Option2->isChecked(), separate);
        QCOMPARE(form->Check1->isEnabled(), separate);
        QVERIFY(platform.errorReports().isEmpty());
    }

    // Neither "yes" for Check1 nor "maybe" for Option1 converts to a truth value. Each gives a
    // Type mismatch report naming its own step, in the order the load reads them, and the load
    // carries on.
    void malformedSettingIsReportedAndStartUpGoesOn()
    {
        Settings::write(Settings::Key::Check1, QStringLiteral("yes"));
        Settings::write(Settings::Key::Option1, QStringLiteral("maybe"));
        FakePlatform platform;
        auto form = start(platform);
        const QStringList reports = platform.errorReports();
        QCOMPARE(reports.size(), 2);
        // A report is the error text, CRLF, the location with its line, two CRs, and then the
        // request to email a screenshot to the configured support address.
        QCOMPARE(reports[0],
                 QStringLiteral("Type mismatch\r\nin Kestrune2021/08/31.Form1.Form_Load at line 144\r\r"
                                "Please email screenshot of this message to ") +
                     QStringLiteral(TALLYFOLD_SUPPORT_EMAIL));
        QVERIFY(reports[1].startsWith(
            QStringLiteral("Type mismatch\r\nin Kestrune2021/08/31.Form1.Form_Load at line 146\r\r")));
        // The controls keep their previous state and the steps after the failures still ran.
        QCOMPARE(form->Check1->checkState(), Qt::Unchecked);
        QVERIFY(!form->Option1->isChecked());
        QVERIFY(form->Check1->isEnabled());
        // Two column headers on the results list show that the column set-up, which comes after
        // the failing steps, still ran.
        QCOMPARE(form->ListView3->items().columnHeaderCount(), 2);
    }

    // Each row names a way to make the settings file unwritable and the system error text that
    // should open every report.
    void unwritableSettingsAreReportedWhereTheyAreWritten_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a folder in place of the file") << "folder"
                                                       << "Is a directory";
        QTest::newRow("a read-only file system (root)") << "mount"
                                                        << "Read-only file system";
        QTest::newRow("no write permission") << "mode"
                                             << "Permission denied";
    }
    void unwritableSettingsAreReportedWhereTheyAreWritten()
    {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        const QString file = m_env->settingsFile();
        const QString folder = QFileInfo(file).path();
        QVERIFY(QDir().mkpath(folder));
        bool mounted = false;
        // The guard unmounts on any exit from the test, also on a QSKIP or a failed QVERIFY, so
        // the read-only mount is undone whichever way the test ends.
        const auto unmount = qScopeGuard([&] {
            if (mounted)
                ::umount(QFile::encodeName(folder).constData());
        });
        if (how == QLatin1String("folder")) {
            // A directory at the settings file's own path makes every write to it fail with "Is a
            // directory".
            QVERIFY(QDir().mkpath(file));
        } else if (how == QLatin1String("mount")) {
            if (::geteuid() != 0)
                QSKIP("mounting needs root");
            // Mounts a 64 KB read-only tmpfs over the settings folder; without root, or where
            // mounting fails, the row is skipped.
            mounted = ::mount("tallyfold-test", QFile::encodeName(folder).constData(), "tmpfs", MS_RDONLY,
                              "size=64k") == 0;
            if (!mounted)
                QSKIP("cannot mount a tmpfs here");
        }
        // Root writes any file: the window then meets the files as an ordinary user would.
        std::optional<OrdinaryUserFiles> asUser;
        // The file exists but is read-only, and both folders above it are 0755, so the write fails
        // with Permission denied. asUser is emplaced only for this row and lasts to the end of the
        // test.
        if (how == QLatin1String("mode")) {
            writeTestFile(file, "[Tallyfold]\n");
            for (const QString& path : {m_env->settingsFolder(), folder})
                QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0444) == 0);
            asUser.emplace();
        }

        FakePlatform platform;
        auto form = start(platform);
        // The Option2 click and PushButton1_Click, called directly, add their own write failures
        // after those of start-up.
        form->Option2->click();
        platform.inputAnswers = {QStringLiteral("txt")}; // stored at 100 and 104; no folder chosen
        form->PushButton1_Click();

        const QStringList reports = platform.errorReports();
        QVERIFY(!reports.isEmpty());
        // The first report comes from start-up and is compared in full, with the reason in front.
        QCOMPARE(reports[0], reason +
                                 QStringLiteral("\r\nin Kestrune2021/08/31.Form1.Form_Load at line 110\r\r"
                                                "Please email screenshot of this message to ") +
                                 QStringLiteral(TALLYFOLD_SUPPORT_EMAIL));
        // Builds the expected text of a report from a handler name and a line with
        // errorReportText, so the whole list below can be compared.
        const auto at = [&](const char* procedure, int line) {
            return errorReportText(reason, formLocation(procedure), line);
        };
        // Start-up records the samples (110), and its steps 144 and 146 raise the click handlers.
        QCOMPARE(reports,
                 (QStringList{at("Form_Load", 110), at("Check1_Click", 100), at("Option1_Click", 100),
                              at("Option1_Click", 102), at("Option2_Click", 100), at("Option2_Click", 102),
                              at("PushButton1_Click", 100), at("PushButton1_Click", 104)}));
        // Every handler went on after its reports.
        QVERIFY(form->Check1->isEnabled());
        // The folder prompt was still shown once after PushButton1_Click's write failures,
        // although no folder was given.
        QCOMPARE(platform.callsOf(QStringLiteral("folder")).size(), size_t(1));
    }

    // Each Expect holds a control's object name, caption and place in twips; places are compared
    // in pixels after twipsToPixels.
    void everyControlIsInItsPlace()
    {
        FakePlatform platform;
        auto form = start(platform);
        struct Expect
        {
            const char* name;
            const char* caption;
            int left, top, width, height; // twips
        };
        const Expect controls[] = {
            {"PushButton1", "Add All File(s) In Folder", 4080, 2040, 3840, 405},
            {"PushButton2", "Start Counting", 8040, 1575, 7800, 405},
            {"PushButton3", "Load Text Entries From File", 4080, 4980, 3840, 405},
            {"PushButton4", "Add File(s)", 120, 2040, 3840, 405},
            {"PushButton5", "Clear List", 120, 5490, 3840, 405},
            {"PushButton6", "Add Text", 120, 4980, 3840, 405},
            {"PushButton7", "Save Results As Text File", 8040, 4470, 3840, 405},
            {"PushButton8", "Clear Results", 12000, 4980, 3840, 405},
            {"PushButton9", "Copy Results To Clipboard", 8040, 4980, 3840, 405},
            {"PushButton10", "Load Sample/Example Data", 4080, 5490, 3840, 405},
            {"PushButton11", "Clear List", 120, 2550, 3840, 405},
            {"PushButton12", "Load Sample/Example Data", 4080, 2550, 3840, 405},
            {"PushButton13", "Save Results As Excel File", 12000, 4470, 3840, 405},
            {"ListView1", "", 120, 120, 7800, 1815},
            {"ListView2", "", 120, 3075, 7800, 1815},
            {"ListView3", "", 8040, 2100, 7800, 2265},
            {"Frame1", "Count Option", 8040, 45, 7800, 1400},
            {"Option1", "Give one count for all files", 240, 300, 3735, 255},
            {"Option2", "Give separate counts for each file", 240, 650, 3735, 255},
            {"Check1", "Include filename next to results", 480, 1000, 3255, 255},
            {"ProgressBar1", "", 8040, 5490, 7800, 405},
        };
        auto px = [&](int twips) { return form->twipsToPixels(twips); };
        // At its original size (the smallest) the client area below the menu bar is the design's.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QWidget* client = form->centralWidget();
        for (const Expect& c : controls) {
            auto* w = form->findChild<QWidget*>(QLatin1String(c.name));
            QVERIFY2(w, c.name);
            // Frame1's children are placed relative to the frame, so their geometry is compared as
            // it is. Every other control is mapped into the central widget, the client area below
            // the menu bar.
            const QRect place = w->parentWidget() == form->Frame1
                                    ? w->geometry()
                                    : QRect(w->mapTo(client, QPoint()), w->size());
            QCOMPARE(place, QRect(px(c.left), px(c.top), px(c.width), px(c.height)));
            // Only the buttons and the group box have captions to compare; the lists and the bar
            // have empty ones in the table.
            if (auto* button = qobject_cast<QAbstractButton*>(w))
                QCOMPARE(button->text(), QLatin1String(c.caption));
            if (auto* box = qobject_cast<QGroupBox*>(w))
                QCOMPARE(box->title(), QLatin1String(c.caption));
        }
        // At 96 DPI one pixel is 15 twips, so 15960 × 6030 twips is 1064 × 402 pixels.
        QCOMPARE(client->size(), QSize(px(15960), px(6030)));
        if (form->logicalDpiX() == 96)
            QCOMPARE(client->size(), QSize(1064, 402));
        // The buttons use an 11.25-point face; the options use a 9-point bold one.
        QCOMPARE(form->PushButtons[0]->font().family(), QStringLiteral("Arial"));
        QCOMPARE(form->PushButtons[0]->font().pointSizeF(), 11.25);
        QVERIFY(form->Option1->font().bold());
        QCOMPARE(form->Option1->font().pointSizeF(), 9.0);
        QCOMPARE(form->palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(form->ProgressBar1->minimum(), 0);
        QCOMPARE(form->ProgressBar1->maximum(), 100);
        QCOMPARE(form->ProgressBar1->text(), QStringLiteral("Progress Bar"));
        // The tooltip is compared word for word, including the "|" it mentions.
        QCOMPARE(form->ListView2->toolTip(),
                 QStringLiteral(
                     "Drag and drop files here. Double-click item to remove it. Move | line to right and "
                     "out of window to reveal full names."));
    }

    // The ListModel numbers column headers from 1 while QHeaderView numbers sections from 0, hence
    // k - 1 on the header side.
    void listsHaveTheirColumns()
    {
        FakePlatform platform;
        auto form = start(platform);
        const struct
        {
            ListView* list;
            QStringList headers;
            QList<int> twips;
        } lists[] = {
            {form->ListView1, {"Search Within These Files"}, {7000}},
            {form->ListView2, {"Text To Count"}, {7000}},
            {form->ListView3, {"Results", "Count"}, {6000, 1000}},
        };
        for (const auto& l : lists) {
            ListModel& items = l.list->items();
            QCOMPARE(items.columnHeaderCount(), int(l.headers.size()));
            for (int k = 1; k <= items.columnHeaderCount(); ++k) {
                QCOMPARE(items.columnHeaderText(k), l.headers[k - 1]);
                QCOMPARE(items.columnHeaderWidth(k), l.twips[k - 1]);
                // The drawn section width must equal the model's twips converted to pixels; at 96
                // DPI, 6000 twips is 400 pixels.
                QCOMPARE(l.list->header()->sectionSize(k - 1), form->twipsToPixels(l.twips[k - 1]));
            }
            QCOMPARE(items.count(), 0);
        }
        // Only the results list has tick boxes.
        QVERIFY(form->ListView3->items().hasCheckBoxes());
        QVERIFY(!form->ListView1->items().hasCheckBoxes());
        QVERIFY(!form->ListView2->items().hasCheckBoxes());
    }

    // Pointer changes come only from mouse moves. moveOver sends one straight to a widget at (2,
    // 2), without moving the real cursor.
    void pointerRules()
    {
        FakePlatform platform;
        auto form = start(platform);
        auto moveOver = [](QWidget* w) {
            QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(w, &move);
        };
        QVERIFY(!form->hasHandCursor()); // no HAND-M.CUR in this program folder
        moveOver(form->PushButtons[1]);
        // Over the Start button the pointer value becomes the hand.
        QCOMPARE(form->mousePointer(), int(Form1::HandPointer));
        QCOMPARE(form->cursor().shape(), Qt::ArrowCursor); // 99 without the file shows the arrow
        // Over the file list the pointer goes back to the default.
        moveOver(form->ListView1->viewport());
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
        // PushButton13 sets the hand, and moving over Frame1 then resets it.
        moveOver(form->PushButtons[12]);
        moveOver(form->Frame1);
        QCOMPARE(form->mousePointer(), int(Form1::DefaultPointer));
        moveOver(form->PushButtons[12]);
        moveOver(form->Option1); // no handler of its own: the pointer stays
        QCOMPARE(form->mousePointer(), int(Form1::HandPointer));

        // While the pointer is busy, none of these widgets changes it, and the cursor shows the
        // wait shape.
        form->setMousePointer(Form1::BusyPointer);
        for (QWidget* w : {static_cast<QWidget*>(form->PushButtons[3]), form->ListView3->viewport(),
                           static_cast<QWidget*>(form->Frame1), static_cast<QWidget*>(form.get())})
            moveOver(w);
        QCOMPARE(form->mousePointer(), int(Form1::BusyPointer));
        QCOMPARE(form->cursor().shape(), Qt::WaitCursor);
    }

    // Copies HAND-M.CUR from the source tree's assets into the program folder before start; the
    // test is skipped when the tree lacks the file.
    void handCursorLoadsFromTheProgramFolder()
    {
        const QString source = QStringLiteral(TALLYFOLD_SOURCE_DIR "/assets/HAND-M.CUR");
        if (!QFile::exists(source))
            QSKIP("no cursor file in this tree");
        QVERIFY(QFile::copy(source, m_env->programFolder() + QStringLiteral("/HAND-M.CUR")));
        FakePlatform platform;
        auto form = start(platform);
        QVERIFY(platform.errorReports().isEmpty());
        QVERIFY(form->hasHandCursor());
        form->setMousePointer(Form1::HandPointer);
        // With the file loaded, the hand pointer is a bitmap cursor instead of the arrow.
        QCOMPARE(form->cursor().shape(), Qt::BitmapCursor);
    }

    // Last: the skin changes the application's style for the rest of the process.
    void skinFileGivesButtonFaceBackgroundsAndThePlatformTheme()
    {
        // One FakePlatform serves both forms. The plain form is destroyed at the end of its block,
        // before the skin file exists.
        FakePlatform platform;
        {
            auto plain = start(platform);
            QCOMPARE(plain->palette().color(QPalette::Window), QColor(Qt::white));
        }
        QVERIFY(QDir(m_env->programFolder()).mkpath(QStringLiteral("x")));
        // An empty x/o.cjs in the program folder is enough for the next start to take the skin.
        QFile skin(m_env->programFolder() + QStringLiteral("/x/o.cjs"));
        QVERIFY(skin.open(QIODevice::WriteOnly));
        skin.close();
        auto form = start(platform);
        QVERIFY(platform.errorReports().isEmpty());
        // The skin switches the whole application to the Fusion style. The window, the frame, the
        // option and the check box then take the palette's Button colour as their background.
        QCOMPARE(QApplication::style()->name(), QStringLiteral("fusion"));
        const QColor face = QApplication::palette().color(QPalette::Button);
        QCOMPARE(form->palette().color(QPalette::Window), face);
        QCOMPARE(form->Frame1->palette().color(QPalette::Window), face);
        QCOMPARE(form->Option2->palette().color(QPalette::Window), face);
        QCOMPARE(form->Check1->palette().color(QPalette::Window), face);
    }
};

// QTEST_MAIN makes the application object and runs the private slots in their declared order.
QTEST_MAIN(Form1Test)
#include "Form1Test.moc"
