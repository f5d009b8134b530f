#include "ui/controls/HudComboBox.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

#include "ui/controls/HudLook.h"

namespace mt {
namespace {

constexpr int kMaxVisibleItems = 8;
constexpr int kItemHeight = 19;
// Left and right of a list item's text, the same whether the item is highlighted or not.
constexpr int kItemPadding = 4;
// The focus look: the outline in the accent colour and a glow fading inwards, a flat version of
// the check box's halo (the boxes lie too close together for one outside them).
constexpr int kFocusGlowRings = 3;
constexpr QRgb kHighlight = 0xC8F69E2D;  // the accent at the list's highlight opacity
constexpr QRgb kHover = 0x28FFFFFF;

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

// Draws the list's items itself: style sheet rules for a highlighted item moved its text to the
// right by a few pixels.
class HudListDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        if (option.state.testFlag(QStyle::State_Selected)) {
            painter->fillRect(option.rect, QColor::fromRgba(kHighlight));
        } else if (option.state.testFlag(QStyle::State_MouseOver)) {
            painter->fillRect(option.rect, QColor::fromRgba(kHover));
        }
        painter->setFont(option.font);
        painter->setPen(QColor::fromRgba(hud::kText));
        const QRect textRect = option.rect.adjusted(kItemPadding, 0, -kItemPadding, 0);
        const QString text = index.data(Qt::DisplayRole).toString();
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                          option.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QString text = index.data(Qt::DisplayRole).toString();
        return {option.fontMetrics.horizontalAdvance(text) + 2 * kItemPadding, kItemHeight};
    }
};

}  // namespace

HudComboBox::HudComboBox(QWidget* parent, int designedIndex)
    : QComboBox(parent), itemIndex_(designedIndex) {
    setMaxVisibleItems(kMaxVisibleItems);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QComboBox::currentIndexChanged, this, &HudComboBox::OnCurrentIndexChanged);
    connect(this, &QComboBox::activated, this, &HudComboBox::OnActivated);
}

void HudComboBox::showPopup() {
    emit DropDown();
    // A handler may have emptied the box; an empty list has nothing to show.
    if (count() > 0) {
        PrepareList();
        QComboBox::showPopup();
    }
}

void HudComboBox::PrepareList() {
    // The drop-down list (a frame, a list view, its scroll bars) is made when it is first shown:
    // the window has eighty of these boxes, and making every list at start-up took a third of the
    // time to the first paint.
    if (listPrepared_) {
        return;
    }
    listPrepared_ = true;
    setItemDelegate(new HudListDelegate(this));
    // A long list shows its scroll bar. Qt switches it off for good when the list is made while
    // the box has no parent yet and so the platform's popup look.
    view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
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
    changeRaisedFor_ = index;
    emit Changed();
}

void HudComboBox::OnActivated(int index) {
    if (changeRaisedFor_ == index) {
        changeRaisedFor_ = -1;
        return;  // the change this pick made has been told already
    }
    if (programmaticChanges_ > 0 || index != itemIndex_ || index < 0) {
        return;
    }
    emit Changed();
}

bool HudComboBox::ShowsFocus() const {
    const QWidget* top = window();
    return top != nullptr && top->focusWidget() == this;
}

void HudComboBox::focusInEvent(QFocusEvent* event) {
    update();
    QComboBox::focusInEvent(event);
}

void HudComboBox::focusOutEvent(QFocusEvent* event) {
    update();
    QComboBox::focusOutEvent(event);
}

void HudComboBox::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(QColor(0, 0, 0, 40));
    if (ShowsFocus()) {
        QColor glow = QColor::fromRgba(hud::kAccent);
        painter.setPen(QPen(glow, 1));
        painter.drawRoundedRect(frame, 3, 3);
        painter.setBrush(Qt::NoBrush);
        for (int ring = 1; ring <= kFocusGlowRings; ++ring) {
            glow.setAlphaF(0.45 * (kFocusGlowRings + 1 - ring) / (kFocusGlowRings + 1));
            painter.setPen(QPen(glow, 1));
            painter.drawRoundedRect(frame.adjusted(ring, ring, -ring, -ring), 3 - ring / 2.0,
                                    3 - ring / 2.0);
        }
    } else {
        painter.setPen(
            QPen(QColor::fromRgba(underMouse() ? hud::kOutlineHover : hud::kOutline), 1));
        painter.drawRoundedRect(frame, 3, 3);
    }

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
