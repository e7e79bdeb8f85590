// The results list's commands: Clear Results, Copy to clipboard, Save as text file, as spreadsheet.
#include "app/Form1.h"
#include "app/Settings.h"

#include "common/AppTitle.h"
#include "common/ErrorReport.h"
#include "common/Paths.h"
#include "output/ColumnText.h"
#include "output/ResultRows.h"
#include "output/ResultsFile.h"
#include "output/SpreadsheetTransfer.h"

#include <QLocale>
#include <QScopedValueRollback>

#include <algorithm>

namespace tallyfold {

void Form1::PushButton8_Click()
{
    Statements s(m_platform, formLocation("PushButton8_Click"));
    s.run(100, [&] { ListView3->items().clear(); });
}

namespace {

QString rowsText(int n)
{
    return n == 1 ? Form1::tr("1 row") : Form1::tr("%1 rows").arg(QLocale().toString(n));
}

} // namespace

// The three outputs take only ticked rows: with none ticked each says so in one message rather
// than writing an empty file or sheet, or leaving the clipboard as it was without a word.
void Form1::PushButton9_Click()
{
    Statements s(m_platform, formLocation("PushButton9_Click"));
    const RowTable rows = ListView3->items().snapshot();
    if (const QString nothing = nothingTickedMessage(rows); !nothing.isEmpty()) {
        m_platform.showMessage(nothing, applicationTitle());
        return;
    }
    if (s.run(100, [&] { CopyListviewToClipboard(rows, m_platform, [this] { processEvents(); }); }))
        showStatus(tr("Copied %1").arg(rowsText(ListView3->items().tickedCount())));
}

void Form1::PushButton7_Click()
{
    Statements s(m_platform, formLocation("PushButton7_Click"));
    // A second save while one waits for a slow reader is ignored, as a second Start is.
    if (m_saveInProgress)
        return;
    const QScopedValueRollback saving(m_saveInProgress, true);
    if (const QString nothing = nothingTickedMessage(ListView3->items().snapshot()); !nothing.isEmpty()) {
        m_platform.showMessage(nothing, applicationTitle());
        return;
    }
    QString path;
    s.run(112, [&] {
        path = m_platform.saveFile(QStringLiteral("Save"),
                                   {{QStringLiteral("Text Files (*.txt)"), QStringLiteral("*.txt")},
                                    {QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}});
    });
    if (path.isEmpty()) // 116
        return;
    s.run(118, [&] { setMousePointer(BusyPointer); });
    bool written = false;
    RowTable rows;
    s.run(120, [&] {
        rows = ListView3->items().snapshot();
        written = SaveListviewProperlySpaced(rows, path, this, m_platform, Settings::matchOptions().encoding);
    });
    s.run(122, [&] { setMousePointer(DefaultPointer); });
    if (written)
        showStatus(savedStatus(rows, path));
}

QString Form1::savedStatus(const RowTable& rows, const QString& path)
{
    return tr("Saved %1 to %2")
        .arg(rowsText(int(std::count(rows.ticks.begin(), rows.ticks.end(), 1))),
             pathForDisplay(FileNameOfPath(path)));
}

void Form1::PushButton13_Click()
{
    Statements s(m_platform, formLocation("PushButton13_Click"));
    bool installed = false;
    s.run(100, [&] { installed = SaveResultsAsExcelFileIsExcelInstalled(); });
    if (!installed) {
        s.run(178, [&] {
            m_platform.showMessage(
                QStringLiteral("Excel is not installed on this computer. You need to have it "
                               "installed to use this feature."),
                applicationTitle());
        });
        return;
    }
    RowTable rows;
    s.run(108, [&] { rows = ListView3->items().snapshot(); });
    if (const QString nothing = nothingTickedMessage(rows); !nothing.isEmpty()) {
        m_platform.showMessage(nothing, applicationTitle());
        return;
    }
    s.run(110, [&] { setMousePointer(BusyPointer); });
    const QString workbook = transferToSpreadsheet(rows, m_platform, s, [this] { processEvents(); });
    s.run(176, [&] { setMousePointer(DefaultPointer); });
    if (!workbook.isEmpty())
        showStatus(tr("Workbook opened: %1").arg(pathForDisplay(workbook)));
}

bool Form1::SaveResultsAsExcelFileIsExcelInstalled()
{
    // Starts the application only to see that it can be started; it ends again at once.
    bool created = false;
    try {
        created = m_platform.createSpreadsheetApplication() != nullptr;
    } catch (...) {
    }
    if (!created)
        m_platform.showMessage(QStringLiteral("Excel is not installed on this computer. You need to have it "
                                              "installed to use this software without error."),
                               applicationTitle());
    return created;
}

} // namespace tallyfold
