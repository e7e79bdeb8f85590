/*
 * Stands in for the platform's boxes, dialogs, clipboard and spreadsheet by logging each request
 * through record into calls and answering from the matching scripted queue. Each queue is consumed
 * front first, and an empty one yields the cancel answer (false, an empty text or an empty list).
 * onBox runs after a call is logged, so a test can act while that "box" is up. callsOf, messages
 * and errorReports read the log back by kind.
 */
#include "support/FakePlatform.h"

#include "common/Failure.h"

namespace tallyfold {

namespace {
// Each scripted answer is used once, in order. For example, yesNoAnswers holding {true} gives true
// to the first askYesNo and false to every later one.
template <class T> T takeFront(std::deque<T>& answers, T cancel)
{
    if (answers.empty())
        return cancel;
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}
} // namespace

void FakePlatform::record(const QString& kind, const QString& text, const QString& title,
                          const std::vector<FileFilter>& filters, const QString& defaultAnswer)
{
    calls.push_back({kind, text, title, filters, defaultAnswer});
    // The call is already in calls when onBox runs, so the handler sees it as the last entry.
    if (onBox)
        onBox(calls.back());
}

std::vector<FakePlatform::Call> FakePlatform::callsOf(const QString& kind) const
{
    std::vector<Call> found;
    for (const Call& call : calls) {
        if (call.kind == kind)
            found.push_back(call);
    }
    return found;
}

QStringList FakePlatform::messages() const
{
    QStringList texts;
    for (const Call& call : callsOf(QStringLiteral("message")))
        texts << call.text;
    return texts;
}

QStringList FakePlatform::errorReports() const
{
    QStringList texts;
    for (const Call& call : callsOf(QStringLiteral("error")))
        texts << call.text;
    return texts;
}

void FakePlatform::showMessage(const QString& text, const QString& title)
{
    record(QStringLiteral("message"), text, title);
}

bool FakePlatform::askYesNo(const QString& text, const QString& title)
{
    record(QStringLiteral("yesno"), text, title);
    return takeFront(yesNoAnswers, false);
}

void FakePlatform::showErrorReport(const QString& text)
{
    record(QStringLiteral("error"), text, QStringLiteral("Application Error"));
}

QString FakePlatform::inputText(const QString& prompt, const QString& title, const QString& defaultAnswer)
{
    record(QStringLiteral("input"), prompt, title, {}, defaultAnswer);
    return takeFront(inputAnswers, QString());
}

QStringList FakePlatform::openFiles(const QString& title, const std::vector<FileFilter>& filters)
{
    // The dialog's title is logged both as the text and as the title.
    record(QStringLiteral("open"), title, title, filters);
    return takeFront(openAnswers, QStringList());
}

QString FakePlatform::saveFile(const QString& title, const std::vector<FileFilter>& filters)
{
    record(QStringLiteral("save"), title, title, filters);
    return takeFront(saveAnswers, QString());
}

QString FakePlatform::chooseFolder(const QString& prompt, const QString& initialFolder)
{
    // The initial folder goes into the title field, as the Call struct describes for folder
    // dialogs.
    record(QStringLiteral("folder"), prompt, initialFolder);
    return takeFront(folderAnswers, QString());
}

void FakePlatform::openFolder(const QString& path)
{
    record(QStringLiteral("openFolder"), path);
}

void FakePlatform::setClipboardText(const QString& text)
{
    record(QStringLiteral("clipboard"), text);
    // An empty text is still logged but leaves clipboard holding its earlier value.
    if (!text.isEmpty())
        clipboard = text;
}

std::unique_ptr<SpreadsheetApplication> FakePlatform::createSpreadsheetApplication()
{
    record(QStringLiteral("spreadsheet"), {});
    // The attempt is logged before this throw, so a test can count it even when it fails.
    if (!spreadsheetFactory)
        throw Failure(QStringLiteral("ActiveX component can't create object"));
    return spreadsheetFactory();
}

} // namespace tallyfold
