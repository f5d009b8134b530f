#pragma once

#include <QColor>
#include <QString>

class QApplication;

namespace mt::hud {

// The one palette of the window, so every custom-drawn control agrees with the others.
inline constexpr QRgb kBackground = 0xFF3A3A3A;
inline constexpr QRgb kToolBarBand = 0xFF565656;
inline constexpr QRgb kText = 0xFFFFFFFF;
inline constexpr QRgb kOutline = 0x80FFFFFF;  // white at half opacity
inline constexpr QRgb kOutlineHover = 0xC0FFFFFF;
inline constexpr QRgb kControlFace = 0xFF2C2C2C;  // inside of boxes and buttons
inline constexpr QRgb kListBackground = 0xBF000000;
inline constexpr QRgb kAccent = 0xFFF69E2D;  // check mark and focus glow
inline constexpr QRgb kDonateGlow = 0xFFFFB900;

inline constexpr int kFontPixels = 12;
inline constexpr qreal kToolBarOpacity = 0.8;

// The drop-down list's panel: kListBackground over kBackground, opaque.
QColor ListPanelColour();

// Style sheet rules for what Qt draws itself: the drop-down lists and the tool tips.
QString StyleSheet();

// Fusion gives the same metrics on every platform; the HUD look is drawn on top of it.
void InstallHudLook(QApplication& application);

}  // namespace mt::hud
