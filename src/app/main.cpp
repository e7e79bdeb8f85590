#include "app/Form1.h"
#include "app/ProgramFolder.h"
#include "common/BuildConfig.h"
#include "platform/QtPlatform.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quarnwick"));
    QApplication::setApplicationName(QStringLiteral("Tallyfold"));
    QApplication::setApplicationVersion(QStringLiteral(TALLYFOLD_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("tallyfold"));

    tallyfold::QtPlatform platform;
    tallyfold::Form1 window(platform, tallyfold::programFolder());
    platform.setParentWindow(&window);
    window.Form_Load(); // start-up runs to its end before the window takes input
    window.show();
    return app.exec();
}
