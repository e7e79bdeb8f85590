/*
 * Scans the arguments for a help or version request and supplies both texts without an application
 * object. This lets main answer before it creates QApplication. The help text goes through Qt's
 * translation lookup, and the version text is built from the build's version macro.
 */
#include "common/WindowCommandLine.h"

#include "common/BuildConfig.h"

#include <QCoreApplication>

#include <cstring>

namespace tallyfold {

namespace {

// tr() without an application object: the texts are read before QApplication exists.
class WindowCommandLine
{
    // Gives the class a static tr() that looks texts up under its own context.
    Q_DECLARE_TR_FUNCTIONS(WindowCommandLine)

public:
    static QString help()
    {
        return tr("Usage: tallyfold [OPTION]\n"
                  "Opens the Tallyfold window, which counts how many times each of a list of text\n"
                  "entries occurs in a list of files. The files, the entries and the options are\n"
                  "chosen in the window; tallyfold-count gives the same counts without one.\n"
                  "\n"
                  "  -h, --help     show this help and exit\n"
                  "      --version  show the version and exit\n"
                  "\n"
                  "Any other argument is left to Qt (for example -platform or -style) and\n"
                  "otherwise ignored.\n");
    }
};

} // namespace

WindowInfoRequest windowInfoRequest(int argc, const char* const* argv)
{
    // The first recognized argument wins, so "--version --help" asks for the version. Every other
    // argument is skipped.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return WindowInfoRequest::Help;
        if (std::strcmp(argv[i], "--version") == 0)
            return WindowInfoRequest::Version;
    }
    return WindowInfoRequest::None;
}

QString windowHelpText()
{
    return WindowCommandLine::help();
}

QString windowVersionText()
{
    return QStringLiteral("tallyfold " TALLYFOLD_VERSION "\n");
}

} // namespace tallyfold
