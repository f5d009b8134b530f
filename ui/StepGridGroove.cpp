#include <QLabel>
#include <QWidget>
#include <algorithm>

#include "ui/StepGrid.h"
#include "ui/controls/HudCheckBox.h"

namespace mt {
namespace {

// Inside the check box, right of its box: a child of it, so that it hides with its column and
// the panel's stacking of the designed controls stays as it is.
constexpr int kMarkX = 18;
constexpr int kMarkWidth = 40;
constexpr int kMarkHeight = 17;

QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void StepGrid::BuildStepMarks() {
    for (int step = 0; step < kStepCount; ++step) {
        auto* mark = new QLabel(record_.StepCheckBoxes[step]);
        mark->setObjectName(QStringLiteral("StepMark") + QString::number(step));
        mark->setGeometry(kMarkX, 1, kMarkWidth, kMarkHeight);
        // A mark, not a control: clicks go to the check box beneath, and the screen reader hears
        // the groove in the check box's name.
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        mark->setAccessibleName(QString());
        mark->setStyleSheet(QStringLiteral("color: #ffa030; font-size: 9px;"));
        mark->hide();
        marks_[step] = mark;
    }
}

void StepGrid::SetStepGroove(int step, int probabilityItem, int ratchet) {
    probability_.at(step) =
        std::clamp(probabilityItem, 0, static_cast<int>(kProbabilityItems.size()) - 1);
    ratchet_.at(step) = std::clamp(ratchet, 1, kMaxRatchet);
    ShowStepMark(step);
}

void StepGrid::ShowStepMark(int step) {
    QLabel* mark = marks_[step];
    HudCheckBox* box = record_.StepCheckBoxes[step];
    if (mark == nullptr || box == nullptr) {
        return;
    }
    const int probability = probability_[step];
    const int ratchet = ratchet_[step];
    QString text;
    QString name = QStringLiteral("Step %1").arg(step + 1);
    if (probability != 0) {
        text = QString::number(kProbabilityPercents[probability]) + QStringLiteral("%");
        name += QStringLiteral(", ") + Latin1(kProbabilityItems[probability]);
    }
    if (ratchet != 1) {
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("x") +
                QString::number(ratchet);
        name += QStringLiteral(", ratchet ") + QString::number(ratchet);
    }
    mark->setText(text);
    mark->setVisible(!text.isEmpty());
    box->setAccessibleName(name);
}

}  // namespace mt
