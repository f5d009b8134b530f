#include "ui/controls/HudSpinBox.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/controls/HudLook.h"

namespace mt {
namespace {

constexpr int kArrowWidth = 18;
// One notch of a mouse wheel, in the eighths of a degree that Qt reports.
constexpr int kWheelNotch = 120;
constexpr float kWheelFastFactor = 10.0f;

}  // namespace

HudSpinBox::HudSpinBox(QWidget* parent) : QWidget(parent), edit_(new QLineEdit(this)) {
    edit_->setFrame(false);
    edit_->setAlignment(Qt::AlignCenter);
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    edit_->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: white; border: none;"
                       " selection-background-color: rgba(246, 158, 45, 200); }"));
    QFont font = edit_->font();
    font.setPixelSize(13);
    edit_->setFont(font);
    edit_->installEventFilter(this);
    setFocusProxy(edit_);
    // Return (and the keypad's Enter) takes the typed text and leaves the box.
    connect(edit_, &QLineEdit::returnPressed, this, [this] {
        CommitTypedText();
        EndEditing(false);
    });
    ShowValue();
}

HudSpinBox::~HudSpinBox() {
    // The editor loses the focus while it is destroyed and would commit into a half-destroyed
    // box; an owner is not told of an editing that ends with the box.
    edit_->disconnect(this);
    edit_->removeEventFilter(this);
    if (editing_) {
        qApp->removeEventFilter(this);
    }
}

float HudSpinBox::Clamp(float value) const {
    return std::clamp(value, minimum_, maximum_);
}

void HudSpinBox::SetValue(float value) {
    value_ = Clamp(value);
    ShowValue();
}

void HudSpinBox::SetRange(float minimum, float maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
    SetValue(value_);
}

void HudSpinBox::SetReadOnly(bool readOnly) {
    if (readOnly && editing_) {
        ShowValue();
        EndEditing(false);
    }
    readOnly_ = readOnly;
    edit_->setReadOnly(readOnly);
    update();
}

void HudSpinBox::SetDecimals(int decimals) {
    decimals_ = std::max(0, decimals);
    ShowValue();
}

QString HudSpinBox::Text() const {
    return edit_->text();
}

void HudSpinBox::ShowValue() {
    edit_->setText(decimals_ > 0 ? QString::number(static_cast<double>(value_), 'f', decimals_)
                                 : QString::number(static_cast<long>(std::nearbyint(value_))));
}

void HudSpinBox::SetUserValue(float value) {
    const float clamped = Clamp(value);
    const bool changed = clamped != value_;
    value_ = clamped;
    ShowValue();
    if (changed) {
        emit Changed();
    }
}

void HudSpinBox::StepBy(float steps) {
    if (readOnly_) {
        return;
    }
    SetUserValue(value_ + steps * increment_);
}

void HudSpinBox::CommitTypedText() {
    if (readOnly_) {
        return;
    }
    // Text the user did not touch is the shown, rounded value: taking it would round away a
    // typed fraction.
    if (!edit_->isModified()) {
        return;
    }
    bool ok = false;
    const float typed = edit_->text().trimmed().toFloat(&ok);
    if (!ok || !std::isfinite(typed)) {
        ShowValue();  // not a number: the value stays, the text goes back to it
        return;
    }
    SetUserValue(typed);
}

void HudSpinBox::BeginEditing() {
    if (editing_ || readOnly_) {
        return;
    }
    editing_ = true;
    // Presses on controls that take no focus (buttons, pictures, the bare panel) leave the
    // focus here, so only the application sees them.
    qApp->installEventFilter(this);
}

void HudSpinBox::EndEditing(bool commit) {
    if (!editing_) {
        return;
    }
    editing_ = false;
    qApp->removeEventFilter(this);
    if (commit) {
        CommitTypedText();
    }
    emit EditingEnded();
}

bool HudSpinBox::IsPressElsewhere(QObject* watched, QEvent* event) const {
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) {
        return false;
    }
    const auto* pressed = static_cast<const QWidget*>(watched);
    // Presses in other windows (a drop-down list, the help) are not the user leaving the box.
    return pressed->window() == window() && pressed != this && !isAncestorOf(pressed);
}

bool HudSpinBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched != edit_) {
        if (editing_ && IsPressElsewhere(watched, event)) {
            EndEditing(true);
        }
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::FocusIn:
            switch (static_cast<QFocusEvent*>(event)->reason()) {
                case Qt::MouseFocusReason:
                case Qt::TabFocusReason:
                case Qt::BacktabFocusReason:
                case Qt::ShortcutFocusReason:
                    BeginEditing();
                    break;
                default:
                    break;
            }
            break;
        case QEvent::FocusOut:
            switch (static_cast<QFocusEvent*>(event)->reason()) {
                case Qt::ActiveWindowFocusReason:
                case Qt::PopupFocusReason:
                    break;  // the window comes back with the editing as it was
                case Qt::OtherFocusReason:
                    // The program moved the focus: a half-typed "1" of "120" must not become
                    // 10 BPM, so the text waits until the user comes back to it.
                    EndEditing(false);
                    break;
                default:
                    // Leaving the box by the user's own doing takes the text, also when the
                    // editing began before the program put the focus here.
                    if (editing_) {
                        EndEditing(true);
                    } else {
                        CommitTypedText();
                    }
                    break;
            }
            break;
        case QEvent::MouseButtonPress:
            // Also a click on the text of a box that kept the focus after Return.
            BeginEditing();
            break;
        case QEvent::Wheel:
            // Over the text as over the arrows; the editor itself would let it pass unused.
            TurnWheel(static_cast<QWheelEvent*>(event));
            return true;
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            switch (key->key()) {
                case Qt::Key_Escape:
                    ShowValue();
                    EndEditing(false);
                    return true;
                case Qt::Key_Return:
                case Qt::Key_Enter:
                case Qt::Key_Tab:
                case Qt::Key_Backtab:
                    break;
                case Qt::Key_Up:
                case Qt::Key_Down:
                    BeginEditing();
                    StepBy(key->key() == Qt::Key_Up ? 1.0f : -1.0f);
                    return true;
                default:
                    BeginEditing();  // typing into a box that kept the focus
                    break;
            }
            break;
        }
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

QRect HudSpinBox::UpArrowRect() const {
    return {width() - kArrowWidth, 0, kArrowWidth, height() / 2};
}

QRect HudSpinBox::DownArrowRect() const {
    return {width() - kArrowWidth, height() / 2, kArrowWidth, height() - height() / 2};
}

void HudSpinBox::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (UpArrowRect().contains(at)) {
        StepBy(1.0f);
    } else if (DownArrowRect().contains(at)) {
        StepBy(-1.0f);
    }
    event->accept();
}

void HudSpinBox::wheelEvent(QWheelEvent* event) {
    TurnWheel(event);
}

void HudSpinBox::TurnWheel(QWheelEvent* event) {
    wheelRemainder_ += event->angleDelta().y();
    const int notches = wheelRemainder_ / kWheelNotch;
    wheelRemainder_ -= notches * kWheelNotch;
    const float step = event->modifiers().testFlag(Qt::ControlModifier) ? kWheelFastFactor : 1.0f;
    // Each notch is a change of its own, so the tempo follows every one of them at once.
    for (int notch = 0; notch < std::abs(notches); ++notch) {
        StepBy(notches > 0 ? step : -step);
    }
    event->accept();
}

void HudSpinBox::resizeEvent(QResizeEvent* /*event*/) {
    edit_->setGeometry(4, 2, width() - kArrowWidth - 6, height() - 4);
}

void HudSpinBox::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient face(frame.topLeft(), frame.bottomLeft());
    face.setColorAt(0, QColor(0x24, 0x24, 0x24));
    face.setColorAt(1, QColor(0x30, 0x30, 0x30));
    painter.setBrush(face);
    painter.setPen(QPen(QColor::fromRgba(hud::kOutline), 1));
    painter.drawRoundedRect(frame, 4, 4);

    const qreal split = width() - kArrowWidth + 0.5;
    painter.setPen(QPen(QColor(255, 255, 255, 50), 1));
    painter.drawLine(QPointF(split, 4), QPointF(split, height() - 4));
    painter.drawLine(QPointF(split + 3, height() / 2.0), QPointF(width() - 3, height() / 2.0));

    painter.setPen(Qt::NoPen);
    // Read-only, the arrows are faint: they do nothing.
    QColor arrowColor = QColor::fromRgba(hud::kText);
    if (readOnly_) {
        arrowColor.setAlphaF(arrowColor.alphaF() * 0.3f);
    }
    painter.setBrush(arrowColor);
    const qreal cx = width() - kArrowWidth / 2.0;
    const qreal upY = height() * 0.25;
    const qreal downY = height() * 0.75;
    QPainterPath arrows;
    arrows.moveTo(cx - 3.5, upY + 2);
    arrows.lineTo(cx + 3.5, upY + 2);
    arrows.lineTo(cx, upY - 2);
    arrows.closeSubpath();
    arrows.moveTo(cx - 3.5, downY - 2);
    arrows.lineTo(cx + 3.5, downY - 2);
    arrows.lineTo(cx, downY + 2);
    arrows.closeSubpath();
    painter.drawPath(arrows);
}

}  // namespace mt
