#pragma once

#include "platform/Spreadsheet.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tallyfold {

// One choice of a file dialog's type list: the label as the user reads it and the pattern.
// "*.*" stands for every file, names without a dot included.
struct FileFilter
{
    QString label;
    QString pattern;
};

// Every modal interaction and outside service the commands use. The window talks to the user
// only through this interface, so tests drive it with a scripted fake and never meet a real box.
class Platform
{
public:
    virtual ~Platform() = default;

    // A plain box with an OK button and no icon.
    virtual void showMessage(const QString& text, const QString& title) = 0;
    // A box with Yes and No buttons and no icon; true for Yes.
    virtual bool askYesNo(const QString& text, const QString& title) = 0;
    // The "Application Error" box: warning icon, one OK button.
    virtual void showErrorReport(const QString& text) = 0;
    // A text-input prompt; the empty text when cancelled.
    virtual QString inputText(const QString& prompt, const QString& title, const QString& defaultAnswer) = 0;
    // A multi-select open dialog: the chosen full paths in the dialog's order; empty on cancel.
    virtual QStringList openFiles(const QString& title, const std::vector<FileFilter>& filters) = 0;
    // A save dialog that asks before replacing an existing file; the empty text on cancel.
    virtual QString saveFile(const QString& title, const std::vector<FileFilter>& filters) = 0;
    // A folder dialog opened at initialFolder (its own default place when that is empty).
    virtual QString chooseFolder(const QString& prompt, const QString& initialFolder) = 0;
    // Shows a folder in the user's file manager; failures are not reported.
    virtual void openFolder(const QString& path) = 0;
    // Puts plain text on the clipboard; an empty text leaves the clipboard as it was.
    virtual void setClipboardText(const QString& text) = 0;
    // Starts the spreadsheet application; throws Failure when there is none.
    virtual std::unique_ptr<SpreadsheetApplication> createSpreadsheetApplication() = 0;
    // The memory the system can give now, in bytes; nothing when it cannot be told.
    virtual std::optional<std::uint64_t> availableMemory() = 0;
};

} // namespace tallyfold
