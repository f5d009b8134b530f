// The groove's commands: "Swing" and "MIDI Channel" beside the sync switches, "Transpose from
// MIDI Input" beside the input, and each step's own menu of its probability and ratchet.
#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>

#include "ui/MidiTronkel.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/ImageView.h"

namespace mt {
namespace {

QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// A submenu of exclusive checkable items, one per text; chosen(i) when item i is chosen.
template <typename Texts, typename Chosen>
QMenu* ChoiceMenu(QWidget* owner, QMenu* parent, const QString& title, const QString& name,
                  const Texts& texts, Chosen chosen) {
    auto* menu = new QMenu(title, parent);
    menu->setObjectName(name);
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    int index = 0;
    for (const QString& text : texts) {
        QAction* action = menu->addAction(text);
        action->setObjectName(name + QStringLiteral("Item") + QString::number(index));
        action->setCheckable(true);
        group->addAction(action);
        QObject::connect(action, &QAction::triggered, owner, [chosen, index] { chosen(index); });
        ++index;
    }
    menu->actions().front()->setChecked(true);
    return menu;
}

template <std::size_t N>
QStringList TextsOf(const std::array<std::string_view, N>& items) {
    QStringList texts;
    for (const std::string_view item : items) {
        texts.append(Latin1(item));
    }
    return texts;
}

void CheckItem(QMenu* menu, int index) {
    const QList<QAction*> actions = menu->actions();
    if (index >= 0 && index < actions.size()) {
        actions[index]->setChecked(true);
    }
}

}  // namespace

void TMidiTronkel::CreateGrooveCommands() {
    SwingMenu = ChoiceMenu(
        this, PanelMenu, QStringLiteral("Swing"), QStringLiteral("SwingMenu"), TextsOf(kSwingItems),
        [this](int item) { guard_.Run([this, item] { grid_.SetSwing(item); }); });
    QStringList channels;
    for (int channel = 1; channel <= 16; ++channel) {
        channels.append(QString::number(channel));
    }
    MidiChannelMenu = ChoiceMenu(
        this, PanelMenu, QStringLiteral("MIDI Channel"), QStringLiteral("MidiChannelMenu"),
        channels, [this](int item) {
            guard_.Run([this, item] { conductor_.SetChannel(static_cast<std::uint8_t>(item)); });
        });
    PanelMenu->addSeparator();
    PanelMenu->addMenu(SwingMenu);
    PanelMenu->addMenu(MidiChannelMenu);

    StepMenu = new QMenu(this);
    StepMenu->setObjectName(QStringLiteral("StepMenu"));
    StepMenu->setStyleSheet(PanelMenu->styleSheet());
    ProbabilityMenu =
        ChoiceMenu(this, StepMenu, QStringLiteral("Probability"), QStringLiteral("ProbabilityMenu"),
                   TextsOf(kProbabilityItems), [this](int item) {
                       guard_.Run([this, item] {
                           grid_.SetStepGroove(menuStep_, item, grid_.RatchetCount(menuStep_));
                       });
                   });
    RatchetMenu = ChoiceMenu(
        this, StepMenu, QStringLiteral("Ratchet"), QStringLiteral("RatchetMenu"),
        TextsOf(kRatchetItems), [this](int item) {
            guard_.Run([this, item] {
                grid_.SetStepGroove(menuStep_, grid_.ProbabilityItem(menuStep_), item + 1);
            });
        });
    ProbabilityMenu->setStyleSheet(PanelMenu->styleSheet());
    RatchetMenu->setStyleSheet(PanelMenu->styleSheet());
    SwingMenu->setStyleSheet(PanelMenu->styleSheet());
    MidiChannelMenu->setStyleSheet(PanelMenu->styleSheet());
    StepMenu->addMenu(ProbabilityMenu);
    StepMenu->addMenu(RatchetMenu);
}

void TMidiTronkel::BindStepMenus() {
    if (!grid_.Built()) {
        return;
    }
    for (int step = 0; step < kStepCount; ++step) {
        for (QWidget* widget : std::initializer_list<QWidget*>{controlRec_.StepCheckBoxes[step],
                                                               controlRec_.StepLeds[step]}) {
            widget->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(widget, &QWidget::customContextMenuRequested, this,
                    [this, step, widget](const QPoint& position) {
                        guard_.Run([&] { ShowStepMenu(step, widget->mapToGlobal(position)); });
                    });
        }
    }
}

void TMidiTronkel::CreateTransposeCommand() {
    // Over the panel, beside the Link mark; not one of the panel's own controls.
    TransposeMark = new QLabel(this);
    TransposeMark->setObjectName(QStringLiteral("TransposeMark"));
    TransposeMark->setGeometry(580, 238, 160, 20);
    TransposeMark->setStyleSheet(QStringLiteral("color: #ffffff;"));
    TransposeMark->hide();
    if (services_.Input == nullptr) {
        return;
    }
    TransposeFromInputAction = new QAction(QStringLiteral("Transpose from MIDI Input"), this);
    TransposeFromInputAction->setObjectName(QStringLiteral("TransposeFromInputAction"));
    TransposeFromInputAction->setCheckable(true);
    connect(TransposeFromInputAction, &QAction::triggered, this, [this] {
        guard_.Run(
            [this] { conductor_.SetTransposeFromInput(TransposeFromInputAction->isChecked()); });
    });
    PanelMenu->addAction(TransposeFromInputAction);
}

void TMidiTronkel::ShowStepMenu(int step, const QPoint& globalPosition) {
    menuStep_ = step;
    CheckItem(ProbabilityMenu, grid_.ProbabilityItem(step));
    CheckItem(RatchetMenu, grid_.RatchetCount(step) - 1);
    StepMenu->setTitle(QStringLiteral("Step %1").arg(step + 1));
    StepMenu->popup(globalPosition);
}

void TMidiTronkel::ShowSwing(int item) {
    grid_.SetSwing(item);
    if (SwingMenu != nullptr) {
        CheckItem(SwingMenu, item);
    }
}

void TMidiTronkel::ShowChannel(std::uint8_t channel) {
    if (MidiChannelMenu != nullptr) {
        CheckItem(MidiChannelMenu, channel);
    }
}

void TMidiTronkel::ShowTranspose(bool on, int semitones) {
    if (TransposeFromInputAction != nullptr) {
        TransposeFromInputAction->setChecked(on);
    }
    if (TransposeMark == nullptr) {
        return;
    }
    TransposeMark->setText(QStringLiteral("Transpose %1%2")
                               .arg(semitones > 0 ? QStringLiteral("+") : QString())
                               .arg(semitones));
    TransposeMark->setVisible(on && semitones != 0);
}

}  // namespace mt
