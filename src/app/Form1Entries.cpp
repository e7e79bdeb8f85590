// The entry list's commands: Add Text, Load Text Entries From File, Clear List, the sample entries.
#include "app/Form1.h"

#include "common/AppTitle.h"
#include "common/ErrorReport.h"
#include "common/Paths.h"
#include "lists/ListFile.h"

namespace tallyfold {

void Form1::PushButton6_Click()
{
    Statements s(m_platform, formLocation("PushButton6_Click"));
    QString answer;
    s.run(100, [&] {
        answer = m_platform.inputText(QStringLiteral("Enter keyword to add: "), applicationTitle(), {});
    });
    if (answer.isEmpty()) // 102
        return;
    s.run(104, [&] { ListView2->items().add(answer); });
}

void Form1::PushButton3_Click()
{
    Statements s(m_platform, formLocation("PushButton3_Click"));
    QStringList chosen;
    s.run(108, [&] {
        chosen =
            m_platform.openFiles(QStringLiteral("Load List(s) - Hold Ctrl to select multiple list files"),
                                 {{QStringLiteral("Text Files (*.txt)"), QStringLiteral("*.txt")},
                                  {QStringLiteral("All Files (*.*)"), QStringLiteral("*.*")}});
    });
    if (chosen.isEmpty()) // 110
        return;
    s.run(114, [&] { setMousePointer(BusyPointer); });
    // One chosen file is loaded at statement 120, several one by one at 134.
    const int loadStatement = chosen.size() == 1 ? 120 : 134;
    for (const QString& path : std::as_const(chosen))
        s.run(loadStatement,
              [&] { LoadListFile(ListView2->items(), CollapseBackslashes(path), m_platform); });
    s.run(138, [&] { setMousePointer(DefaultPointer); });
}

void Form1::PushButton5_Click()
{
    Statements s(m_platform, formLocation("PushButton5_Click"));
    s.run(100, [&] { ListView2->items().clear(); });
}

void Form1::PushButton10_Click()
{
    Statements s(m_platform, formLocation("PushButton10_Click"));
    s.run(100, [&] { ListView2->items().add(QStringLiteral("e")); });
    s.run(102, [&] { ListView2->items().add(QStringLiteral("test")); });
}

} // namespace tallyfold
