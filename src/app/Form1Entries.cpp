// The entry list's commands: Add Text, Load Text Entries From File, Clear List, the sample entries.
#include "app/Form1.h"

#include "common/AppTitle.h"
#include "common/ErrorReport.h"

namespace tallyfold {

void Form1::PushButton6_Click()
{
    Statements s(m_platform, formLocation("PushButton6_Click"));
    QString answer;
    s.run(100, [&] { answer = m_platform.inputText(QStringLiteral("Enter keyword to add: "), ApplicationTitle(), {}); });
    if (answer.isEmpty())
        return;
    s.run(104, [&] { ListView2->items().add(answer); });
}

void Form1::PushButton3_Click() {}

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
