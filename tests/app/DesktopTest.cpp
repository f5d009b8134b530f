// How the program presents itself to the desktop: the platform it asks Qt for, the names that tie
// its window to the installed desktop entry, and its window icon.

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <algorithm>
#include <cctype>
#include <string>

#include "app/Desktop.h"
#include "settings/DesignedSettings.h"

namespace mt {
namespace {

TEST(Desktop, X11IsPreferredInAWaylandSessionThatOffersItUnlessAPlatformIsChosen) {
    struct Case {
        const char* chosen;
        const char* waylandDisplay;
        const char* sessionType;
        const char* x11Display;
        const char* expected;
    };
    const Case cases[] = {
        {"", "wayland-0", "wayland", ":0", "xcb"},
        {"", "wayland-0", "", ":0", "xcb"},
        {"", "", "wayland", ":1", "xcb"},
        // No XWayland: only Wayland can show the window.
        {"", "wayland-0", "wayland", "", ""},
        // An X11 session, or no desktop at all: Qt's own choice.
        {"", "", "x11", ":0", ""},
        {"", "", "", "", ""},
        // The user's choice stands.
        {"wayland", "wayland-0", "wayland", ":0", ""},
        {"offscreen", "wayland-0", "wayland", ":0", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PreferredPlatform(
                      QString::fromLatin1(c.chosen), QString::fromLatin1(c.waylandDisplay),
                      QString::fromLatin1(c.sessionType), QString::fromLatin1(c.x11Display)),
                  QString::fromLatin1(c.expected))
            << "QT_QPA_PLATFORM=" << c.chosen << " WAYLAND_DISPLAY=" << c.waylandDisplay
            << " XDG_SESSION_TYPE=" << c.sessionType << " DISPLAY=" << c.x11Display;
    }
}

// The window paints without X shared memory unless the user chose; the programs it starts
// later find the environment as the user left it.
TEST(Desktop, PaintingWithoutSharedMemoryIsAskedForOnlyUntilTheApplicationExists) {
    const QByteArray before = qgetenv("QT_XCB_NO_MITSHM");
    const bool wasSet = qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");

    qunsetenv("QT_XCB_NO_MITSHM");
    EXPECT_TRUE(PreferPaintingWithoutSharedMemory());
    EXPECT_EQ(qgetenv("QT_XCB_NO_MITSHM"), "1");
    ForgetPaintingPreference(true);
    EXPECT_FALSE(qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"));

    qputenv("QT_XCB_NO_MITSHM", "0");  // the user's choice
    EXPECT_FALSE(PreferPaintingWithoutSharedMemory());
    ForgetPaintingPreference(false);
    EXPECT_EQ(qgetenv("QT_XCB_NO_MITSHM"), "0");

    if (wasSet) {
        qputenv("QT_XCB_NO_MITSHM", before);
    } else {
        qunsetenv("QT_XCB_NO_MITSHM");
    }
}

TEST(Desktop, TheIdIsMadeOfTheCompanyAndProgramNamesOfTheSettings) {
    std::string company(kEasyRegistry1CompanyName);
    std::transform(company.begin(), company.end(), company.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(std::string(kDesktopId),
              "org." + company + "." + std::string(kEasyRegistry1ProgramName));
}

TEST(Desktop, TheApplicationCarriesTheClassTheDesktopFileNameAndTheIcon) {
    PresentToDesktop();
    EXPECT_EQ(QCoreApplication::applicationName(), QString::fromLatin1(kWindowClass));
    EXPECT_EQ(QGuiApplication::desktopFileName(), QString::fromLatin1(kDesktopId));
    const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    }
    // No display name: Qt would append it to every window title the window system shows.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
}

}  // namespace
}  // namespace mt
