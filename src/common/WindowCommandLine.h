#pragma once

#include <QString>

namespace tallyfold {

// The window program takes no arguments of its own; it only answers --help and --version, and
// does so before any window or display exists, so that help2man and a terminal without a display
// can read them. Every other argument is left to Qt and otherwise ignored.
enum class WindowInfoRequest { None, Help, Version };

// The first --help (-h) or --version among argv[1..argc), or None.
WindowInfoRequest windowInfoRequest(int argc, const char* const* argv);

QString windowHelpText();
QString windowVersionText();

} // namespace tallyfold
