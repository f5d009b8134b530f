#pragma once

#include <string>

class QWidget;

namespace mt {

// The plain message box: text, an OK button and the caption "Midi Tronkel", no icon. Modal; it
// returns once the user has dismissed it, and window events and timer ticks go on meanwhile.
void ShowPlainMessage(QWidget* parent, const std::string& text);

}  // namespace mt
