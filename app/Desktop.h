#pragma once

#include <QString>

namespace mt {

// The id the desktop knows the program by: its desktop entry, metainfo and icon carry it in their
// file names, and Wayland gets it as the app id. Of the form org.<company>.<program>, from the
// company and program names of the settings.
inline constexpr const char* kDesktopId = MIDITRONKEL_DESKTOP_ID;
// The class of the program's windows (the X11 WM_CLASS), which the desktop entry names as its
// StartupWMClass, so the desktop shows the running window under the installed entry's icon.
inline constexpr const char* kWindowClass = MIDITRONKEL_WINDOW_CLASS;

// Qt's platform plugin to ask for, or an empty string to leave the choice to Qt. A Wayland
// client cannot place its own window, so there the window position the program keeps would be
// ignored: when the user has chosen no platform (chosen: QT_QPA_PLATFORM) and a Wayland session
// (waylandDisplay: WAYLAND_DISPLAY, sessionType: XDG_SESSION_TYPE) also offers X11 through
// XWayland (x11Display: DISPLAY), the program asks for X11.
QString PreferredPlatform(const QString& chosen, const QString& waylandDisplay,
                          const QString& sessionType, const QString& x11Display);

// Applies PreferredPlatform to this process's environment. Before the application object exists.
void PreferPlatform();

// Asks Qt's X11 platform to send the window's repainted pixels with each request instead of
// through shared memory, unless the user has chosen (QT_XCB_NO_MITSHM set). While playing, the
// window repaints two LEDs and two check boxes every tick; through shared memory each repaint of
// a spot painted at the tick before first waits for the X server to answer that it has read it
// (a round trip, waking two threads), which cost more than the few hundred bytes of pixels.
// Before the application object exists; true when it set the variable.
bool PreferPaintingWithoutSharedMemory();

// Takes the variable PreferPaintingWithoutSharedMemory set (set: what it returned) out of the
// environment again once the application object exists (Qt reads it when it connects to the X
// server), so that the programs the window starts, a web browser, do not inherit it.
void ForgetPaintingPreference(bool set);

// Gives the program's windows their class, desktop file name and icon. After the application
// object exists and before the first window is created.
void PresentToDesktop();

}  // namespace mt
