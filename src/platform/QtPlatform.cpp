#include "platform/QtPlatform.h"

#include "platform/XlsxSpreadsheet.h"

#include "common/AppTitle.h"
#include "common/Paths.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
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

// The dialogs name files as Qt decodes them; every name they give back is turned into the one
// on disk (pathFromQtName), or a name that is not UTF-8 would not open.
QStringList QtPlatform::openFiles(const QString& title, const std::vector<FileFilter>& filters)
{
    QStringList names = QFileDialog::getOpenFileNames(m_parent, title, QString(), nameFilters(filters),
                                                      nullptr, QFileDialog::HideNameFilterDetails);
    for (QString& name : names)
        name = pathFromQtName(name);
    return names;
}

QString QtPlatform::saveFile(const QString& title, const std::vector<FileFilter>& filters)
{
    for (;;) {
        const QString shown = QFileDialog::getSaveFileName(m_parent, title, QString(), nameFilters(filters),
                                                           nullptr, QFileDialog::HideNameFilterDetails);
        const QString name = pathFromQtName(shown);
        // The dialog asks before replacing only a file it could find under its own name.
        if (name == shown || !FileExists(name) ||
            askYesNo(QCoreApplication::translate("tallyfold::QtPlatform",
                                                 "%1 already exists.\nDo you want to replace it?")
                         .arg(pathForDisplay(FileNameOfPath(name))),
                     title))
            return name;
    }
}

QString QtPlatform::chooseFolder(const QString& prompt, const QString& initialFolder)
{
    // Qt cannot name a folder that is not UTF-8: the dialog starts where it can, in sight of it.
    return pathFromQtName(QFileDialog::getExistingDirectory(m_parent, prompt, qtNameablePart(initialFolder)));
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

} // namespace tallyfold
