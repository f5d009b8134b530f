#include "ui/ErrorBox.h"

#include <QMessageBox>
#include <algorithm>

namespace mt {

void ErrorBox::Show(const std::string& message) {
    if (!IsOpen()) {
        Open(message);
        return;
    }
    if (message != shown_ &&
        std::find(waiting_.begin(), waiting_.end(), message) == waiting_.end()) {
        waiting_.push_back(message);
    }
}

void ErrorBox::Correct(const std::string& was, const std::string& now, bool over) {
    if (IsOpen() && shown_ == was) {
        box_->setText(QString::fromStdString(now));
        if (over) {
            box_->setIcon(QMessageBox::Information);
        }
        shown_ = now;
        return;
    }
    const auto waiting = std::find(waiting_.begin(), waiting_.end(), was);
    if (waiting == waiting_.end()) {
        return;
    }
    if (over || std::find(waiting_.begin(), waiting_.end(), now) != waiting_.end() ||
        (IsOpen() && shown_ == now)) {
        waiting_.erase(waiting);
    } else {
        *waiting = now;
    }
}

void ErrorBox::ShowNextWaiting() {
    if (IsOpen() || waiting_.empty()) {
        return;
    }
    const std::string next = waiting_.front();
    waiting_.pop_front();
    Open(next);
}

void ErrorBox::Open(const std::string& message) {
    auto* box = new QMessageBox(QMessageBox::Critical, QString::fromUtf8(kMessageCaption),
                                QString::fromStdString(message), QMessageBox::Ok, parent_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: a failing device reports again on the next tick, and a modal box would keep
    // the user from the Stop button, the device box and the close button that end it.
    box->setWindowModality(Qt::NonModal);
    // The next waiting message follows once this box is gone.
    QObject::connect(box, &QMessageBox::finished, box, [this] {
        box_ = nullptr;
        ShowNextWaiting();
    });
    box_ = box;
    shown_ = message;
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
