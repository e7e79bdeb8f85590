// The results list's commands: Clear Results, Copy to clipboard, Save as text file, as spreadsheet.
#include "app/Form1.h"

#include "common/AppTitle.h"
#include "common/ErrorReport.h"

namespace tallyfold {

void Form1::PushButton8_Click()
{
    Statements s(m_platform, formLocation("PushButton8_Click"));
    s.run(100, [&] { ListView3->items().clear(); });
}

void Form1::PushButton9_Click() {}

void Form1::PushButton7_Click() {}

void Form1::PushButton13_Click() {}

bool Form1::SaveResultsAsExcelFileIsExcelInstalled()
{
    return false;
}

} // namespace tallyfold
