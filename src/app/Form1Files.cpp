// The file list's commands: Add File(s), Add All File(s) In Folder, Clear List, the sample files.
#include "app/Form1.h"

#include "common/AppTitle.h"
#include "common/ErrorReport.h"

namespace tallyfold {

void Form1::PushButton4_Click()
{
    Statements s(m_platform, formLocation("PushButton4_Click"));
    QStringList chosen;
    s.run(108, [&] {
        chosen = m_platform.openFiles(QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"),
                                      {{QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}});
    });
    for (const QString& path : chosen)
        s.run(132, [&] { ListView1->items().add(path); });
}

void Form1::PushButton11_Click()
{
    Statements s(m_platform, formLocation("PushButton11_Click"));
    s.run(100, [&] {
        if (m_pointer != BusyPointer)
            ListView1->items().clear();
    });
}

void Form1::PushButton1_Click() {}

void Form1::PushButton12_Click() {}

void Form1::RecordSampleFiles() {}

} // namespace tallyfold
