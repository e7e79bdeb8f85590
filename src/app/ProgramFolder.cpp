/*
 * Gives the running executable's folder, as Qt reports it.
 */
#include "app/ProgramFolder.h"

#include <QCoreApplication>

namespace tallyfold {

QString programFolder()
{
    // Call only after the QCoreApplication has been created.
    return QCoreApplication::applicationDirPath();
}

} // namespace tallyfold
