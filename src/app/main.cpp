/*
 * Starts the window program. It answers --help or --version on standard output without a display.
 * Otherwise it names the application, builds the platform and the main window, and runs the event
 * loop.
 */
#include "app/Form1.h"
#include "app/ProgramFolder.h"
#include "common/BuildConfig.h"
#include "common/WindowCommandLine.h"
#include "platform/QtPlatform.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Answered before QApplication, which would need a display.
    if (const auto request = tallyfold::windowInfoRequest(argc, argv);
        request != tallyfold::WindowInfoRequest::None) {
        const QString text = request == tallyfold::WindowInfoRequest::Help ? tallyfold::windowHelpText()
                                                                           : tallyfold::windowVersionText();
        std::fputs(text.toLocal8Bit().constData(), stdout);
        // A failed flush, such as a closed pipe or a full disk, becomes exit status 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quarnwick"));
    QApplication::setApplicationName(QStringLiteral("Tallyfold"));
    QApplication::setApplicationVersion(QStringLiteral(TALLYFOLD_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("tallyfold"));

    tallyfold::QtPlatform platform;
    tallyfold::Form1 window(platform, tallyfold::programFolder());
    // The window is built with the platform, so the platform can take it as parent only
    // afterwards.
    platform.setParentWindow(&window);
    window.Form_Load(); // start-up runs to its end before the window takes input
    window.show();
    return app.exec();
}
