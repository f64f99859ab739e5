#include "app/main.h"

#include "platform/Application.h"

#include <QIcon>

int main(int argc, char** argv)
{
    Application application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Swatchhound"));
    QGuiApplication::setDesktopFileName(QStringLiteral(SWATCHHOUND_APP_ID));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/swatchhound-32.png")));
    // The caption of the default error report; no window shows it.
    Application::SetTitle(QStringLiteral("Swatchhound"));
    application.WatchTerminationSignals();

    TfrmSwatchhound frmSwatchhound;
    frmSwatchhound.show();
    return QApplication::exec();
}
