// The results list's commands: Clear Results, Copy to clipboard, Save as text file, as spreadsheet.
#include "app/Form1.h"

#include "common/AppTitle.h"
#include "common/ErrorReport.h"
#include "output/ColumnText.h"
#include "output/ResultsFile.h"
#include "output/SpreadsheetTransfer.h"

namespace tallyfold {

void Form1::PushButton8_Click()
{
    Statements s(m_platform, formLocation("PushButton8_Click"));
    s.run(100, [&] { ListView3->items().clear(); });
}

void Form1::PushButton9_Click()
{
    Statements s(m_platform, formLocation("PushButton9_Click"));
    s.run(100, [&] {
        CopyListviewToClipboard(ListView3->items().snapshot(), m_platform, [this] { processEvents(); });
    });
}

void Form1::PushButton7_Click()
{
    Statements s(m_platform, formLocation("PushButton7_Click"));
    QString path;
    s.run(112, [&] {
        path = m_platform.saveFile(QStringLiteral("Save"),
                                   {{QStringLiteral("Text Files (*.txt)"), QStringLiteral("*.txt")},
                                    {QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}});
    });
    if (path.isEmpty()) // 116
        return;
    s.run(118, [&] { setMousePointer(BusyPointer); });
    s.run(120, [&] { SaveListviewProperlySpaced(ListView3->items().snapshot(), path, this, m_platform); });
    s.run(122, [&] { setMousePointer(DefaultPointer); });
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
    if (rows.rowCount() == 0)
        return;
    s.run(110, [&] { setMousePointer(BusyPointer); });
    transferToSpreadsheet(rows, m_platform, s, [this] { processEvents(); });
    s.run(176, [&] { setMousePointer(DefaultPointer); });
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
