#include "ui/ErrorBox.h"

#include <QMessageBox>

namespace mt {

void ErrorBox::Show(const std::string& message) {
    if (IsOpen()) {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromUtf8(kMessageCaption),
                                QString::fromStdString(message), QMessageBox::Ok, parent_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: a failing device reports again on the next tick, and a modal box would keep
    // the user from the Stop button, the device box and the close button that end it.
    box->setWindowModality(Qt::NonModal);
    box_ = box;
    box->show();
}

void ErrorBox::ShowAndWait(const std::string& message) {
    if (box_ != nullptr) {
        box_->close();
    }
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kMessageCaption),
                    QString::fromStdString(message), QMessageBox::Ok, parent_);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool ErrorBox::IsOpen() const {
    return box_ != nullptr && box_->isVisible();
}

}  // namespace mt
