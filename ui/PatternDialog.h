#pragma once

#include <QString>

class QWidget;

namespace mt {

// Qt's file dialog for pattern files, in the normal look rather than the window's HUD look, kept
// above `over`'s window and blocking it while open. For a save, `proposal` is a file path (its
// folder and name are offered) and a name typed without an ending gets ".mid"; for an open it is
// the folder to start in. Returns the chosen file, empty when the user cancels.
QString AskForPatternFile(QWidget& over, bool save, const QString& proposal);

}  // namespace mt
