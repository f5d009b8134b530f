#include "ui/PlainMessage.h"

#include <QMessageBox>

#include "ui/ErrorBox.h"

namespace mt {

void ShowPlainMessage(QWidget* parent, const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(kMessageCaption),
                    QString::fromStdString(text), QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace mt
