#include "ui/controls/HudComboBox.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include "ui/controls/HudLook.h"

namespace mt {
namespace {

constexpr int kMaxVisibleItems = 8;

// Counts a change the program makes (not the user) for as long as it runs; nested ones count too.
class ProgrammaticChange {
  public:
    explicit ProgrammaticChange(int& depth) : depth_(depth) { ++depth_; }
    ~ProgrammaticChange() { --depth_; }
    ProgrammaticChange(const ProgrammaticChange&) = delete;
    ProgrammaticChange& operator=(const ProgrammaticChange&) = delete;

  private:
    int& depth_;
};

}  // namespace

HudComboBox::HudComboBox(QWidget* parent, int designedIndex)
    : QComboBox(parent), itemIndex_(designedIndex) {
    setMaxVisibleItems(kMaxVisibleItems);
    // A styled delegate lets the style sheet give the list rows their height.
    setItemDelegate(new QStyledItemDelegate(this));
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QComboBox::currentIndexChanged, this, &HudComboBox::OnCurrentIndexChanged);
}

void HudComboBox::SetItemIndex(int index) {
    if (count() == 0 && !everFilled_) {
        itemIndex_ = index;  // a designed index, applied when the items arrive
        return;
    }
    itemIndex_ = (index >= 0 && index < count()) ? index : -1;
    MirrorIndex();
}

QString HudComboBox::SelectedText() const {
    return (itemIndex_ >= 0 && itemIndex_ < count()) ? itemText(itemIndex_) : QString();
}

void HudComboBox::AddItem(const QString& text) {
    {
        const ProgrammaticChange change(programmaticChanges_);
        addItem(text);
    }
    FollowItemsChange();
}

void HudComboBox::AddItems(const QStringList& texts) {
    {
        const ProgrammaticChange change(programmaticChanges_);
        addItems(texts);
    }
    FollowItemsChange();
}

void HudComboBox::SetItems(const QStringList& texts) {
    {
        const ProgrammaticChange change(programmaticChanges_);
        clear();
        addItems(texts);
    }
    FollowItemsChange();
}

void HudComboBox::ClearItems() {
    {
        const ProgrammaticChange change(programmaticChanges_);
        clear();
    }
    FollowItemsChange();
}

void HudComboBox::FollowItemsChange() {
    if (count() == 0) {
        if (everFilled_) {
            itemIndex_ = -1;
        }
    } else {
        everFilled_ = true;
        if (itemIndex_ >= count()) {
            itemIndex_ = count() - 1;
        }
    }
    MirrorIndex();
}

void HudComboBox::MirrorIndex() {
    const ProgrammaticChange change(programmaticChanges_);
    setCurrentIndex(count() == 0 ? -1 : itemIndex_);
    update();
}

void HudComboBox::OnCurrentIndexChanged(int index) {
    if (programmaticChanges_ > 0 || index == itemIndex_) {
        return;
    }
    itemIndex_ = index;
    emit Changed();
}

void HudComboBox::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor::fromRgba(underMouse() ? hud::kOutlineHover : hud::kOutline), 1));
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawRoundedRect(frame, 3, 3);

    // The two small arrows at the right end: up above down, centred on the box's middle.
    const qreal cx = width() - 8.5;
    const qreal cy = height() / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(hud::kText));
    QPainterPath up;
    up.moveTo(cx - 3, cy - 1.5);
    up.lineTo(cx + 3, cy - 1.5);
    up.lineTo(cx, cy - 5);
    up.closeSubpath();
    QPainterPath down;
    down.moveTo(cx - 3, cy + 1.5);
    down.lineTo(cx + 3, cy + 1.5);
    down.lineTo(cx, cy + 5);
    down.closeSubpath();
    painter.drawPath(up);
    painter.drawPath(down);

    painter.setPen(QColor::fromRgba(hud::kText));
    const QRect textRect = rect().adjusted(6, 0, -16, 0);
    painter.drawText(
        textRect, Qt::AlignVCenter | Qt::AlignLeft,
        painter.fontMetrics().elidedText(SelectedText(), Qt::ElideRight, textRect.width()));
}

}  // namespace mt
