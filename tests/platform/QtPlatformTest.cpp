#include "platform/QtPlatform.h"
#include "common/Failure.h"
#include "common/Paths.h"
#include "platform/XlsxSpreadsheet.h"
#include "support/FileAccess.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace tallyfold;

namespace {

// Plays the user on the file dialog that comes up: types a name into its file-name field and
// presses the dialog's button once; boxes are recorded and answered. A dialog still up after
// that is cancelled, so no test waits on one.
class DialogUser : public QObject
{
public:
    DialogUser(const QString& typed, QMessageBox::StandardButton answer) : m_typed(typed), m_answer(answer)
    {
        connect(&m_timer, &QTimer::timeout, this, &DialogUser::act);
        m_timer.start(20);
    }
    QStringList boxes;
    QString startFolder;

private:
    void act()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes << box->text();
            QAbstractButton* button =
                box->button(m_answer) ? box->button(m_answer) : box->button(QMessageBox::Ok);
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            if (m_pressed) {
                QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
                return;
            }
            m_pressed = true;
            startFolder = dialog->directory().absolutePath();
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(m_typed);
            // A button that stays off cannot be pressed: the dialog is then cancelled.
            for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons())
                if (dialog->findChild<QDialogButtonBox*>()->buttonRole(button) ==
                        QDialogButtonBox::AcceptRole &&
                    button->isEnabled())
                    // Queued: the button's handler may open a box of its own.
                    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        }
    }

    QString m_typed;
    QMessageBox::StandardButton m_answer;
    bool m_pressed = false;
    QTimer m_timer;
};

} // namespace

class QtPlatformTest : public QObject
{
    Q_OBJECT

private slots:
    void allFilesShowsNamesWithoutADot()
    {
        // The label reads as given; the pattern the dialog applies must match "README" too.
        QCOMPARE(QtPlatform::nameFilters({{QStringLiteral("Text Files (*.txt)"), QStringLiteral("*.txt")},
                                          {QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}}),
                 QStringLiteral("Text Files (*.txt) (*.txt);;All Files (*.*) (*)"));
    }

    void carriageReturnsBreakLinesInBoxes()
    {
        QCOMPARE(QtPlatform::displayText(QStringLiteral("Type mismatch\r\nin X at line 144\r\rPlease")),
                 QStringLiteral("Type mismatch\nin X at line 144\n\nPlease"));
    }

    void aViewerThatEndsWithAnErrorIsToldWithTheWorkbooksPath()
    {
        QStringList told;
        const NotShown notShown = [&](const QString& path, const QString& reason) {
            told << path + QLatin1Char('|') + reason;
        };
        openerFor({SpreadsheetViewer::DesktopDefault, QStringLiteral("true")},
                  notShown)(QStringLiteral("/w/a.xlsx"));
        openerFor({SpreadsheetViewer::DesktopDefault, QStringLiteral("false")},
                  notShown)(QStringLiteral("/w/b.xlsx"));
        QTRY_COMPARE(told, QStringList{QStringLiteral("/w/b.xlsx|false ended with exit code 1")});
        // One that cannot be started at all fails at once, with the path.
        try {
            openerFor({SpreadsheetViewer::DesktopDefault, QStringLiteral("/nonexistent/viewer")},
                      notShown)(QStringLiteral("/w/c.xlsx"));
            QFAIL("no failure");
        } catch (const Failure& failure) {
            QVERIFY(failure.description().endsWith(QStringLiteral("/w/c.xlsx")));
        }
    }

    // Qt names a byte that is not UTF-8 as U+FFFD, and its own dialog finds no such file. A name
    // typed as Qt shows it must be taken and given back as it is on disk, what is not there
    // refused, and a file Qt could not see replaced only when the user says so.
    void dialogsGiveBackTheNameOnDisk_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QByteArray>("typed"); // bytes on disk, typed as Qt shows them
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("expected"); // empty: cancelled
        QTest::addColumn<QString>("box");         // the start of the one box shown, if any
        const int yes = QMessageBox::Yes;
        const int no = QMessageBox::No;
        QTest::newRow("open") << "open" << QByteArray("caf\xe9.txt") << yes << QByteArray("caf\xe9.txt")
                              << "";
        QTest::newRow("open in folder")
            << "open" << QByteArray("d\xe9/in\xff.txt") << yes << QByteArray("d\xe9/in\xff.txt") << "";
        QTest::newRow("open plain") << "open" << QByteArray("plain.txt") << yes << QByteArray("plain.txt")
                                    << "";
        // Not there under any name, or not of the kind asked for: the button stays off.
        QTest::newRow("open missing") << "open" << QByteArray("gone\xe9.txt") << yes << QByteArray() << "";
        QTest::newRow("open folder") << "open" << QByteArray("d\xe9") << yes << QByteArray() << "";
        QTest::newRow("save new") << "save" << QByteArray("d\xe9/new.txt") << yes
                                  << QByteArray("d\xe9/new.txt") << "";
        QTest::newRow("save over, yes")
            << "save" << QByteArray("caf\xe9.txt") << yes << QByteArray("caf\xe9.txt")
            << QString::fromUtf8("caf\uFFFD.txt already exists.");
        QTest::newRow("save over, no") << "save" << QByteArray("caf\xe9.txt") << no << QByteArray()
                                       << QString::fromUtf8("caf\uFFFD.txt already exists.");
        QTest::newRow("folder") << "folder" << QByteArray("d\xe9") << yes << QByteArray("d\xe9") << "";
        QTest::newRow("folder, a file") << "folder" << QByteArray("caf\xe9.txt") << yes << QByteArray() << "";
    }
    void dialogsGiveBackTheNameOnDisk()
    {
        QFETCH(QString, dialog);
        QFETCH(QByteArray, typed);
        QFETCH(int, answer);
        QFETCH(QByteArray, expected);
        QFETCH(QString, box);
        QTemporaryDir dir;
        const QByteArray base = QFile::encodeName(dir.path()) + '/';
        const auto cleanUp = qScopeGuard([&] { removeTreeAt(AT_FDCWD, base.constData()); });
        QVERIFY(::mkdir(base + "d\xe9", 0755) == 0);
        for (const char* name : {"caf\xe9.txt", "plain.txt", "d\xe9/in\xff.txt"})
            ::close(::open(base + name, O_WRONLY | O_CREAT, 0644));

        DialogUser user(QFile::decodeName(base + typed), QMessageBox::StandardButton(answer));
        QtPlatform platform;
        QString chosen;
        if (dialog == QLatin1String("open"))
            chosen = platform
                         .openFiles(QStringLiteral("Open"),
                                    {{QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}})
                         .value(0);
        else if (dialog == QLatin1String("save"))
            chosen = platform.saveFile(QStringLiteral("Save"),
                                       {{QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}});
        else
            // The folder remembered is not UTF-8: the dialog starts in the one above it.
            chosen = platform.chooseFolder(QStringLiteral("Folder"), decodePath(base + "d\xe9"));

        QCOMPARE(encodePath(chosen), expected.isEmpty() ? QByteArray() : base + expected);
        QCOMPARE(user.boxes.size(), box.isEmpty() ? 0 : 1);
        if (!box.isEmpty())
            QVERIFY2(user.boxes[0].startsWith(box), qPrintable(user.boxes[0]));
        if (dialog == QLatin1String("folder"))
            QCOMPARE(user.startFolder, dir.path());
    }
};

QTEST_MAIN(QtPlatformTest)
#include "QtPlatformTest.moc"
