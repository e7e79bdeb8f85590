#include "platform/QtPlatform.h"

#include "platform/XlsxSpreadsheet.h"

#include "common/AppTitle.h"
#include "common/Paths.h"
#include "components/SystemMemory.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace tallyfold {

QString QtPlatform::displayText(const QString& text)
{
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

QString QtPlatform::nameFilters(const std::vector<FileFilter>& filters)
{
    QStringList parts;
    for (const FileFilter& filter : filters) {
        const QString pattern = filter.pattern == QLatin1String("*.*") ? QStringLiteral("*") : filter.pattern;
        // The dialog hides the trailing pattern, so the user reads the label exactly.
        parts << filter.label + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    return parts.join(QStringLiteral(";;"));
}

void QtPlatform::showMessage(const QString& text, const QString& title)
{
    QMessageBox box(QMessageBox::NoIcon, title, displayText(text), QMessageBox::Ok, m_parent);
    box.exec();
}

bool QtPlatform::askYesNo(const QString& text, const QString& title)
{
    QMessageBox box(QMessageBox::NoIcon, title, displayText(text), QMessageBox::Yes | QMessageBox::No,
                    m_parent);
    return box.exec() == QMessageBox::Yes;
}

void QtPlatform::showErrorReport(const QString& text)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Application Error"), displayText(text),
                    QMessageBox::Ok, m_parent);
    box.exec();
}

QString QtPlatform::inputText(const QString& prompt, const QString& title, const QString& defaultAnswer)
{
    bool ok = false;
    const QString answer =
        QInputDialog::getText(m_parent, title, displayText(prompt), QLineEdit::Normal, defaultAnswer, &ok);
    return ok ? answer : QString();
}

namespace {

// Qt's dialog names files by its own decoding, under which a name that is not UTF-8 does not
// exist: it leaves such names out of its list, refuses one typed ("File not found."), and
// replaces one without asking. This one looks for what the user chose on disk (pathFromQtName)
// before it decides; a native dialog, which shows such names, gives them back the same way.
class FileDialog : public QFileDialog
{
public:
    FileDialog(QWidget* parent, const QString& title, const QString& folder, const QString& filters,
               FileMode mode)
        : QFileDialog(parent, title, folder, filters)
    {
        setFileMode(mode);
        setAcceptMode(mode == AnyFile ? AcceptSave : AcceptOpen);
        setOption(mode == Directory ? ShowDirsOnly : HideNameFilterDetails);
    }

    // The names chosen as they are on disk; empty when the dialog was cancelled.
    QStringList chosen()
    {
        if (exec() != QDialog::Accepted)
            return {};
        QStringList names = selectedFiles();
        for (QString& name : names)
            name = pathFromQtName(name);
        return names;
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QFileDialog::showEvent(event);
        // Qt keeps its button off for a typed name it cannot find; this runs after its check.
        auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (m_hooked || !edit || !buttons)
            return;
        m_hooked = true;
        QPushButton* button =
            buttons->button(acceptMode() == AcceptOpen ? QDialogButtonBox::Open : QDialogButtonBox::Save);
        connect(edit, &QLineEdit::textChanged, this, [this, button] {
            if (button && !button->isEnabled() && fileMode() != AnyFile && foundOnlyOnDisk())
                button->setEnabled(true);
        });
    }

    void accept() override
    {
        if (fileMode() == AnyFile) {
            for (const QString& name : selectedFiles()) {
                const QString found = pathFromQtName(name);
                if (found != name && FileExists(found) && !IsFolder(found) && !replaceConfirmed(found))
                    return;
            }
        } else if (foundOnlyOnDisk()) {
            QDialog::accept();
            return;
        }
        // What Qt can see it handles itself, and what is not there under any name it refuses.
        QFileDialog::accept();
    }

private:
    // True when every name chosen is there, of the kind asked for, and some only on disk.
    bool foundOnlyOnDisk() const
    {
        const QStringList names = selectedFiles();
        bool hidden = false;
        for (const QString& name : names) {
            const QString found = pathFromQtName(name);
            if (found == name)
                continue;
            hidden = true;
            if (fileMode() == Directory ? !IsFolder(found) : !FileExists(found) || IsFolder(found))
                return false;
        }
        return hidden;
    }

    bool replaceConfirmed(const QString& path)
    {
        return QMessageBox::warning(
                   this, windowTitle(),
                   QCoreApplication::translate("tallyfold::QtPlatform",
                                               "%1 already exists.\nDo you want to replace it?")
                       .arg(pathForDisplay(FileNameOfPath(path))),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    }

    bool m_hooked = false;
};

} // namespace

QStringList QtPlatform::openFiles(const QString& title, const std::vector<FileFilter>& filters)
{
    return FileDialog(m_parent, title, QString(), nameFilters(filters), QFileDialog::ExistingFiles).chosen();
}

QString QtPlatform::saveFile(const QString& title, const std::vector<FileFilter>& filters)
{
    return FileDialog(m_parent, title, QString(), nameFilters(filters), QFileDialog::AnyFile)
        .chosen()
        .value(0);
}

QString QtPlatform::chooseFolder(const QString& prompt, const QString& initialFolder)
{
    // Qt cannot name a folder that is not UTF-8: the dialog starts in the nearest one it can.
    return FileDialog(m_parent, prompt, qtNameablePart(initialFolder), QString(), QFileDialog::Directory)
        .chosen()
        .value(0);
}

void QtPlatform::openFolder(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void QtPlatform::setClipboardText(const QString& text)
{
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

std::unique_ptr<SpreadsheetApplication> QtPlatform::createSpreadsheetApplication()
{
    // The workbook is written before its viewer starts: when the viewer then fails, the user
    // still has the file, and needs to know where it is.
    return createXlsxSpreadsheetApplication([this](const QString& path, const QString& reason) {
        showMessage(QCoreApplication::translate("tallyfold::QtPlatform",
                                                "The workbook was written to %1, but no application could "
                                                "open it (%2). Open the file from there.")
                        .arg(pathForDisplay(path), reason),
                    applicationTitle());
    });
}

std::optional<std::uint64_t> QtPlatform::availableMemory()
{
    return availableMemoryBytes();
}

} // namespace tallyfold
