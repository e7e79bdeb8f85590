#pragma once

#include "platform/Platform.h"

#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

namespace tallyfold {

// Platform services that answer from a script and record what the program asked. A call for
// which no answer was scripted gets the cancel answer, so a test can never hang on a box.
class FakePlatform : public Platform
{
public:
    struct Call
    {
        QString kind;  // "message", "yesno", "error", "input", "open", "save", "folder", "openFolder",
                       // "clipboard", "spreadsheet"
        QString text;  // the message, prompt or title shown
        QString title; // the box's title; for a folder dialog the initial folder
        std::vector<FileFilter> filters;
        QString defaultAnswer; // of an input prompt
    };

    // Answers, taken in order.
    std::deque<bool> yesNoAnswers;
    std::deque<QString> inputAnswers;
    std::deque<QStringList> openAnswers;
    std::deque<QString> saveAnswers;
    std::deque<QString> folderAnswers;
    // Creates the spreadsheet application; unset means none is installed.
    std::function<std::unique_ptr<SpreadsheetApplication>()> spreadsheetFactory;
    // What availableMemory() tells; unset: it cannot be told.
    std::optional<std::uint64_t> freeMemory;
    // Run while a box is "open", e.g. to click something during a modal report.
    std::function<void(const Call&)> onBox;

    std::vector<Call> calls;
    QString clipboard;

    // The recorded calls of one kind, in order.
    std::vector<Call> callsOf(const QString& kind) const;
    QStringList messages() const;     // texts of plain message boxes
    QStringList errorReports() const; // texts of "Application Error" boxes

    void showMessage(const QString& text, const QString& title) override;
    bool askYesNo(const QString& text, const QString& title) override;
    void showErrorReport(const QString& text) override;
    QString inputText(const QString& prompt, const QString& title, const QString& defaultAnswer) override;
    QStringList openFiles(const QString& title, const std::vector<FileFilter>& filters) override;
    QString saveFile(const QString& title, const std::vector<FileFilter>& filters) override;
    QString chooseFolder(const QString& prompt, const QString& initialFolder) override;
    void openFolder(const QString& path) override;
    void setClipboardText(const QString& text) override;
    std::unique_ptr<SpreadsheetApplication> createSpreadsheetApplication() override;
    std::optional<std::uint64_t> availableMemory() override { return freeMemory; }

private:
    void record(const QString& kind, const QString& text, const QString& title = {},
                const std::vector<FileFilter>& filters = {}, const QString& defaultAnswer = {});
};

} // namespace tallyfold
