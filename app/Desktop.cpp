#include "app/Desktop.h"

#include <QApplication>
#include <QIcon>

namespace mt {

QString PreferredPlatform(const QString& chosen, const QString& waylandDisplay,
                          const QString& sessionType, const QString& x11Display) {
    const bool wayland = !waylandDisplay.isEmpty() || sessionType == QLatin1String("wayland");
    if (chosen.isEmpty() && wayland && !x11Display.isEmpty()) {
        return QStringLiteral("xcb");
    }
    return {};
}

void PreferPlatform() {
    const QString platform = PreferredPlatform(
        qEnvironmentVariable("QT_QPA_PLATFORM"), qEnvironmentVariable("WAYLAND_DISPLAY"),
        qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("DISPLAY"));
    if (!platform.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", platform.toLatin1());
    }
}

bool PreferPaintingWithoutSharedMemory() {
    if (qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) {
        return false;
    }
    qputenv("QT_XCB_NO_MITSHM", "1");
    return true;
}

void ForgetPaintingPreference(bool set) {
    if (set) {
        qunsetenv("QT_XCB_NO_MITSHM");
    }
}

void PresentToDesktop() {
    // Qt makes the window class from the application name when it creates the first window.
    QCoreApplication::setApplicationName(QString::fromLatin1(kWindowClass));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/icon-%1.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);
}

}  // namespace mt
