/*
 * Keeps the application title in one function-local static. It holds the unshortened product title
 * until SetApplicationTitle stores the shortened one.
 */
#include "common/AppTitle.h"

namespace tallyfold {
namespace {
QString& storedTitle()
{
    static QString title = QString::fromLatin1(kProductTitle);
    return title;
}
} // namespace

QString shortenedTitle(const QString& productTitle)
{
    QString title = productTitle;
    // Example: "Alpha Beta" loses "Beta", while "Tallyfold" has no space, breaks at once and stays
    // whole.
    do {
        const qsizetype space = title.lastIndexOf(QLatin1Char(' '));
        if (space < 0)
            break;
        title.truncate(space);
    } while (title.size() > 40);
    return title;
}

void SetApplicationTitle()
{
    storedTitle() = shortenedTitle(QString::fromLatin1(kProductTitle));
}

QString applicationTitle()
{
    return storedTitle();
}

} // namespace tallyfold
