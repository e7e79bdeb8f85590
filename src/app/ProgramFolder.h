#pragma once

#include <QString>

namespace tallyfold {

// The folder that holds the executable, without a trailing "/".
QString programFolder();

} // namespace tallyfold
