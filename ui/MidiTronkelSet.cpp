// The main window's set of patterns: the eight pattern buttons on the tool bar, their keys and
// context menu, the chain shown beside them, and the set the grid is one pattern of.
#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>

#include "ui/MidiTronkel.h"
#include "ui/ToolBar.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudLook.h"

namespace mt {
namespace {

// On the tool bar between the title and Donate.
constexpr int kFirstButtonX = 128;
constexpr int kButtonStride = 30;
constexpr int kButtonWidth = 26;

QString PatternName(int slot) {
    return QStringLiteral("Pattern %1").arg(slot + 1);
}

}  // namespace

void TMidiTronkel::CreatePatternButtons() {
    for (int slot = 0; slot < kPatternSlots; ++slot) {
        auto* button = new HudButton(HudButton::Shape::Round, QString::number(slot + 1), ToolBar1);
        button->setObjectName(QStringLiteral("PatternButton%1").arg(slot + 1));
        button->setGeometry(kFirstButtonX + slot * kButtonStride, 9, kButtonWidth, 22);
        button->setToolTip(PatternName(slot) +
                           QStringLiteral(" (Ctrl+%1; Shift+click: add to the chain; "
                                          "right-click: copy, clear)")
                               .arg(slot + 1));
        button->SetOpacity(hud::kToolBarOpacity);
        connect(button, &HudButton::clicked, this, [this, slot] {
            guard_.Run([this, slot] {
                PatternButtonClick(slot, QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
            });
        });
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QWidget::customContextMenuRequested, this,
                [this, slot](const QPoint& position) {
                    guard_.Run([this, slot, position] { ShowPatternButtonMenu(slot, position); });
                });
        PatternButtons[static_cast<std::size_t>(slot)] = button;

        auto* key = new QAction(this);
        key->setObjectName(QStringLiteral("PatternKey%1").arg(slot + 1));
        key->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + slot)));
        key->setShortcutContext(Qt::WindowShortcut);
        connect(key, &QAction::triggered, this,
                [this, slot] { guard_.Run([this, slot] { PatternButtonClick(slot, false); }); });
        addAction(key);
    }
    ChainLabel = new QLabel(ToolBar1);
    ChainLabel->setObjectName(QStringLiteral("ChainLabel"));
    ChainLabel->setGeometry(kFirstButtonX + kPatternSlots * kButtonStride + 6, 9, 470, 22);
    ChainLabel->setStyleSheet(QStringLiteral("color: white; font-size: 12px;"));
    ChainLabel->setTextFormat(Qt::RichText);
    ChainLabel->hide();
    PatternButtonMenu = new QMenu(this);
    PatternButtonMenu->setObjectName(QStringLiteral("PatternButtonMenu"));
    PatternButtonMenu->setStyleSheet(QStringLiteral(
        "QMenu { background: #141414; color: white; border: 1px solid rgba(255, 255, 255, 140);"
        "  padding: 2px; }"
        "QMenu::item { padding: 4px 16px 4px 10px; background: transparent; }"
        "QMenu::item:selected { background: rgba(246, 158, 45, 200); }"
        "QMenu::item:disabled { color: rgba(255, 255, 255, 110); }"));
    ShowPatterns();
}

void TMidiTronkel::ShowPatternButtonMenu(int slot, const QPoint& position) {
    PatternButtonMenu->clear();
    const int selected = loadedSlot_;
    QAction* copy = PatternButtonMenu->addAction(
        QStringLiteral("Copy Pattern %1 to %2").arg(selected + 1).arg(slot + 1));
    copy->setObjectName(QStringLiteral("CopyPatternAction"));
    copy->setEnabled(slot != selected);
    connect(copy, &QAction::triggered, this,
            [this, slot] { guard_.Run([this, slot] { CopyPatternTo(slot); }); });
    QAction* clear = PatternButtonMenu->addAction(QStringLiteral("Clear Pattern %1").arg(slot + 1));
    clear->setObjectName(QStringLiteral("ClearPatternAction"));
    connect(clear, &QAction::triggered, this,
            [this, slot] { guard_.Run([this, slot] { ClearPattern(slot); }); });
    PatternButtonMenu->addSeparator();
    QAction* chain = PatternButtonMenu->addAction(QStringLiteral("Clear Chain"));
    chain->setObjectName(QStringLiteral("ClearChainAction"));
    chain->setEnabled(!conductor_.Patterns().Chain().empty());
    connect(chain, &QAction::triggered, this,
            [this] { guard_.Run([this] { ClearChainClick(); }); });
    HudButton* button = PatternButtons[static_cast<std::size_t>(slot)];
    PatternButtonMenu->popup(button->mapToGlobal(position));
}

void TMidiTronkel::PatternButtonClick(int slot, bool addToChain) {
    if (addToChain) {
        conductor_.AppendToChain(slot);
    } else {
        conductor_.PickPattern(slot);
    }
    emit SetChanged();
}

void TMidiTronkel::CopyPatternTo(int slot) {
    if (slot == loadedSlot_) {
        return;
    }
    set_.Patterns[static_cast<std::size_t>(slot)] = PatternSnapshot();
    emit SetChanged();
}

void TMidiTronkel::ClearPattern(int slot) {
    const PatternData empty = EmptyPattern(conductor_.Tempo(), conductor_.Lengths());
    set_.Patterns[static_cast<std::size_t>(slot)] = empty;
    if (slot == loadedSlot_) {
        grid_.Apply(empty.Steps);
        MeasureSelectionComboBox->SetItemIndex(0);
        MeasureSelectionComboBoxChange();
    }
    emit SetChanged();
}

void TMidiTronkel::ClearChainClick() {
    conductor_.ClearChain();
    emit SetChanged();
}

PatternSet TMidiTronkel::SetSnapshot() const {
    PatternSet set = set_;
    set.Patterns[static_cast<std::size_t>(loadedSlot_)] = PatternSnapshot();
    for (PatternData& pattern : set.Patterns) {
        pattern.Bpm = conductor_.Tempo();
        pattern.Lengths = conductor_.Lengths();
        pattern.Channel = conductor_.Channel();
    }
    set.Selected = loadedSlot_;
    set.Chain = conductor_.Patterns().Chain();
    return set;
}

void TMidiTronkel::ApplySet(const PatternSet& set) {
    set_ = set;
    loadedSlot_ = set.Selected;
    ApplyPattern(set.Patterns[static_cast<std::size_t>(set.Selected)]);
    conductor_.SelectPattern(set.Selected, set.Chain);
}

std::uint8_t TMidiTronkel::BeatsOf(int slot) const {
    if (slot == loadedSlot_) {
        return controlRec_.BeatsPerMeasure == 4 ? 4 : 3;
    }
    return set_.Patterns[static_cast<std::size_t>(slot)].Measure;
}

void TMidiTronkel::Load(int slot) {
    if (slot == loadedSlot_) {
        return;
    }
    set_.Patterns[static_cast<std::size_t>(loadedSlot_)] = PatternSnapshot();
    loadedSlot_ = slot;
    const PatternData& next = set_.Patterns[static_cast<std::size_t>(slot)];
    // The light of the step the pattern before played last goes out; the engine lights the next.
    for (int step = 0; step < kStepCount; ++step) {
        grid_.SetStepLed(step, false);
    }
    grid_.Apply(next.Steps);
    const int measureItem = next.Measure == 4 ? 0 : 1;
    if (MeasureSelectionComboBox->ItemIndex() != measureItem) {
        MeasureSelectionComboBox->SetItemIndex(measureItem);
        MeasureSelectionComboBoxChange();
    }
}

void TMidiTronkel::ShowPatterns() {
    if (PatternButtons[0] == nullptr) {
        return;
    }
    const PatternSwitching& patterns = conductor_.Patterns();
    const bool playing = conductor_.Playing();
    for (int slot = 0; slot < kPatternSlots; ++slot) {
        HudButton* button = PatternButtons[static_cast<std::size_t>(slot)];
        QString name = PatternName(slot);
        if (slot == patterns.Playing()) {
            button->SetLight(HudButton::Light::Lit);
            name += playing ? QStringLiteral(", playing") : QStringLiteral(", selected");
        } else if (patterns.Queued() == slot) {
            button->SetLight(HudButton::Light::Marked);
            name += QStringLiteral(", queued");
        } else {
            button->SetLight(HudButton::Light::Off);
        }
        button->setAccessibleName(name);
    }
    if (!patterns.ChainOn()) {
        ChainLabel->hide();
        return;
    }
    QString text = QStringLiteral("Chain:");
    QString plain = text;
    const std::optional<std::size_t> place = playing ? patterns.ChainPlace() : std::nullopt;
    for (std::size_t i = 0; i < patterns.Chain().size(); ++i) {
        const QString number = QString::number(patterns.Chain()[i] + 1);
        text += place == i ? QStringLiteral(" <b style=\"color: #F6B04A\">%1</b>").arg(number)
                           : QStringLiteral(" ") + number;
        plain += QStringLiteral(" ") + number;
    }
    if (place) {
        plain += QStringLiteral(", playing %1 of %2").arg(*place + 1).arg(patterns.Chain().size());
    }
    ChainLabel->setText(text);
    ChainLabel->setAccessibleName(plain);
    ChainLabel->show();
}

}  // namespace mt
