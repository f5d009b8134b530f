#include "ui/controls/HudLook.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

namespace mt::hud {

QString StyleSheet() {
    // combobox-popup: 0 keeps the list below the box with at most eight rows, whatever the
    // platform style prefers.
    return QStringLiteral(
        "QComboBox { combobox-popup: 0; }"
        "QComboBox QAbstractItemView {"
        "  background: rgba(0, 0, 0, 191); color: white; outline: 0;"
        "  border: 1px solid rgba(255, 255, 255, 140);"
        "  selection-background-color: rgba(246, 158, 45, 200); selection-color: white; }"
        "QComboBox QAbstractItemView::item { height: 19px; padding-left: 4px; }"
        "QComboBox QAbstractItemView::item:hover { background: rgba(255, 255, 255, 40); }"
        "QComboBox QAbstractItemView::item:selected { background: rgba(246, 158, 45, 200); }"
        "QScrollBar:vertical { background: rgba(0, 0, 0, 0); width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 90); border-radius: 3px;"
        "  min-height: 16px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"
        "QToolTip { color: white; background-color: #1E1E1E;"
        "  border: 1px solid rgba(255, 255, 255, 120); padding: 2px; }");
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
