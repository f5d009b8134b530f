#include "ui/PatternDialog.h"

#include <QFileDialog>
#include <QWidget>
#include <QWindow>

namespace mt {

QString AskForPatternFile(QWidget& over, bool save, const QString& proposal) {
    // No parent widget: a dialog below the main window would take the window's HUD style sheet
    // and become hard to read. The window system still keeps it above the window through the
    // transient parent, and application modality blocks the window as a child dialog would.
    QFileDialog dialog(nullptr,
                       save ? QStringLiteral("Save Pattern") : QStringLiteral("Open Pattern"));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setNameFilters(
        {QStringLiteral("MIDI files (*.mid *.midi)"), QStringLiteral("All files (*)")});
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(QStringLiteral("mid"));
        dialog.selectFile(proposal);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setDirectory(proposal);
    }
    QWidget* main = over.window();
    dialog.winId();
    if (QWindow* handle = dialog.windowHandle()) {
        handle->setTransientParent(main->windowHandle());
    }
    dialog.move(main->geometry().center() - dialog.rect().center());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

}  // namespace mt
