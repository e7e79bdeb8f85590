#pragma once

#include "support/FileAccess.h"

#include <QFile>
#include <QTemporaryDir>

namespace tallyfold {

// A temporary folder removed whatever names it holds: QTemporaryDir gives up on a name that is
// not UTF-8 and leaves the whole folder behind.
class ScratchFolder : public QTemporaryDir
{
public:
    ScratchFolder() = default;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder()
    {
        if (isValid())
            removeTreeAt(AT_FDCWD, QFile::encodeName(path()).constData());
    }
};

} // namespace tallyfold
