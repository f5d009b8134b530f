#include "ui/controls/HudLook.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>
#include <cmath>

namespace mt::hud {

QColor ListPanelColour() {
    // The list is a window of its own, drawn opaque: kListBackground as it would look lying
    // over the panel.
    const QColor over = QColor::fromRgba(kListBackground);
    const QColor under = QColor::fromRgba(kBackground);
    const auto mix = [&](int top, int bottom) {
        return static_cast<int>(std::lround(top * over.alphaF() + bottom * (1.0 - over.alphaF())));
    };
    return {mix(over.red(), under.red()), mix(over.green(), under.green()),
            mix(over.blue(), under.blue())};
}

QString StyleSheet() {
    // combobox-popup: 0 keeps the list below the box with at most eight rows, whatever the
    // platform style prefers. The scroll bar is a thin track the length of the list with a light
    // handle, showing how much more there is.
    return QStringLiteral(
               "QComboBox { combobox-popup: 0; }"
               "QComboBox QAbstractItemView {"
               "  background: %1; color: white; outline: 0;"
               "  border: 1px solid rgba(255, 255, 255, 140); }"
               "QScrollBar:vertical { background: rgba(255, 255, 255, 28); width: 6px;"
               "  margin: 2px 1px; border-radius: 3px; }"
               "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 130);"
               "  border-radius: 3px; min-height: 16px; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"
               "QToolTip { color: white; background-color: #1E1E1E;"
               "  border: 1px solid rgba(255, 255, 255, 120); padding: 2px; }")
        .arg(ListPanelColour().name());
}

void InstallHudLook(QApplication& application) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        application.setStyle(fusion);
    }
    QFont font = QApplication::font();
    font.setPixelSize(kFontPixels);
    font.setStyleStrategy(QFont::PreferAntialias);
    QApplication::setFont(font);
}

}  // namespace mt::hud
