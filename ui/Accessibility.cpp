#include "ui/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>
#include <algorithm>
#include <utility>
#include <vector>

#include "sequencer/PlaybackEngine.h"
#include "ui/ControlRec.h"
#include "ui/controls/AccessibleControls.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"
#include "ui/controls/ImageView.h"

namespace mt {
namespace {

int quietFocusMoves = 0;

// The step grids of the windows made accessible, by window, for their check boxes to tell
// whether their step is playing.
std::vector<std::pair<const QWidget*, const ControlRec*>>& Grids() {
    static std::vector<std::pair<const QWidget*, const ControlRec*>> grids;
    return grids;
}

const ControlRec* GridOf(const QWidget* window) {
    for (const auto& [shown, record] : Grids()) {
        if (shown == window) {
            return record;
        }
    }
    return nullptr;
}

// Qt's update handler, when one is installed, takes every event instead of the platform's
// bridge (AT-SPI here): it holds back the quiet focus moves and hands everything else on by
// letting the bridge have it.
void PassOnUpdate(QAccessibleEvent* event) {
    if (quietFocusMoves > 0 && event->type() == QAccessible::Focus) {
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&PassOnUpdate);
}

// A step's check box says whether its step is the one being played. Asked for when an
// assistive technology reads the box; nothing is announced as the chase moves on.
class StepCheckBoxAccessible : public AccessibleHudCheckBox {
  public:
    explicit StepCheckBoxAccessible(HudCheckBox* box) : AccessibleHudCheckBox(box) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description && Playing()) {
            return QStringLiteral("playing");
        }
        return AccessibleHudCheckBox::text(t);
    }

  private:
    bool Playing() const {
        const ControlRec* grid = GridOf(widget()->window());
        if (grid == nullptr) {
            return false;
        }
        const ControlRec& record = *grid;
        // A tick plays the step at StepPosition and then moves the position on.
        const int played = record.StepPosition - 1;
        return record.PlayState == kPlayStatePlay && played >= 0 && played < kStepCount &&
               record.StepCheckBoxes[static_cast<std::size_t>(played)] == widget();
    }
};

QAccessibleInterface* CreateAccessible(const QString& className, QObject* object) {
    // The window is a frame to screen readers, which name it when it becomes active, not a
    // nameless part of something else.
    if (className == QLatin1String("mt::TMidiTronkel")) {
        if (auto* window = qobject_cast<QWidget*>(object)) {
            return new QAccessibleWidget(window, QAccessible::Window);
        }
    }
    if (className == QLatin1String("mt::HudCheckBox")) {
        if (auto* box = qobject_cast<HudCheckBox*>(object)) {
            return new StepCheckBoxAccessible(box);
        }
    }
    return CreateControlAccessible(className, object);
}

void OpenPatternMenuAtFocus(const AccessibleWindow& window) {
    const QWidget* focus = window.Window->focusWidget();
    const QPoint at = focus != nullptr && focus->isVisible()
                          ? focus->mapToGlobal(QPoint(0, focus->height()))
                          : window.Root->mapToGlobal(window.Root->rect().center());
    // On a step's check box, the menu a right click there opens: the keyboard's only way to the
    // step's Probability and Ratchet.
    if (window.GridBuilt && window.OpenStepMenu && focus != nullptr) {
        const auto& boxes = window.Record->StepCheckBoxes;
        const auto box = std::find(boxes.begin(), boxes.end(), focus);
        if (box != boxes.end()) {
            window.OpenStepMenu(static_cast<int>(box - boxes.begin()), at);
            return;
        }
    }
    window.PanelMenu->popup(at);
    // Opened from the keyboard, the menu starts on its first command, ready for Return.
    window.PanelMenu->setActiveAction(window.OpenPatternAction);
}

void NameStepGrid(const ControlRec& record) {
    for (int step = 0; step < kStepCount; ++step) {
        const auto index = static_cast<std::size_t>(step);
        const QString name = QStringLiteral("Step %1").arg(step + 1);
        record.StepCheckBoxes[index]->setAccessibleName(name);
        record.StepLeds[index]->setAccessibleName(name + QStringLiteral(" light"));
        record.LetterBoxes[index]->setAccessibleName(name + QStringLiteral(" note"));
        record.OctaveBoxes[index]->setAccessibleName(name + QStringLiteral(" octave"));
        record.AccidentalBoxes[index]->setAccessibleName(name + QStringLiteral(" accidental"));
        record.VelocityBoxes[index]->setAccessibleName(name + QStringLiteral(" velocity"));
        record.DurationBoxes[index]->setAccessibleName(name + QStringLiteral(" duration"));
    }
}

}  // namespace

void InstallAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(&CreateAccessible);
        QAccessible::installUpdateHandler(&PassOnUpdate);
        return true;
    }();
    (void)installed;
}

QuietFocusMove::QuietFocusMove() {
    ++quietFocusMoves;
}

QuietFocusMove::~QuietFocusMove() {
    --quietFocusMoves;
}

void MakeAccessible(const AccessibleWindow& window) {
    for (ImageView* button : {window.ButtonPlay, window.ButtonStop, window.PayPal}) {
        button->SetPressable(true);
    }
    // The keys, where a screen reader tells what the window is when it becomes active.
    window.Window->setAccessibleDescription(QStringLiteral(
        "Space plays and stops. Tab and Shift+Tab move between the controls; "
        "Return presses Play and Stop; while stopped, Space ticks the step you "
        "moved to. Shift+F10 opens the pattern menu, or a step's menu on its check box."));
    window.ButtonPlay->setAccessibleName(QStringLiteral("Play"));
    window.ButtonStop->setAccessibleName(QStringLiteral("Stop"));
    window.CloseButton->setAccessibleName(QStringLiteral("Close"));
    window.HelpButton->setAccessibleName(QStringLiteral("Help"));
    window.PayPal->setAccessibleName(QStringLiteral("Donate"));
    window.AppTitle->setAccessibleName(QStringLiteral("MidiTronkel"));
    window.ToolBar->setAccessibleName(QStringLiteral("Title bar"));
    window.TapButton->setAccessibleName(QStringLiteral("Tap tempo"));
    window.BpmBox->setAccessibleName(QStringLiteral("Tempo (BPM)"));
    // The editor is what has the keyboard and what a screen reader reads on the way there.
    window.BpmBox->Editor()->setAccessibleName(QStringLiteral("Tempo (BPM)"));
    window.MeasureBox->setAccessibleName(QStringLiteral("Measure"));
    window.DeviceBox->setAccessibleName(QStringLiteral("MIDI device"));
    window.RedLed->setAccessibleName(QStringLiteral("Lit step light"));
    window.OffLed->setAccessibleName(QStringLiteral("Unlit step light"));
    window.PanelMenu->setAccessibleName(QStringLiteral("Pattern"));

    std::vector<QWidget*> tabOrder = {window.ButtonPlay, window.ButtonStop};
    tabOrder.insert(tabOrder.end(), window.PatternButtons.begin(), window.PatternButtons.end());
    tabOrder.insert(tabOrder.end(),
                    {window.BpmBox, window.TapButton, window.MeasureBox, window.DeviceBox});
    const ControlRec& record = *window.Record;
    Grids().emplace_back(window.Window, window.Record);
    QObject::connect(window.Window, &QObject::destroyed, [shown = window.Window] {
        auto& grids = Grids();
        grids.erase(std::remove_if(grids.begin(), grids.end(),
                                   [shown](const auto& grid) { return grid.first == shown; }),
                    grids.end());
    });
    if (window.GridBuilt) {
        NameStepGrid(record);
        for (std::size_t step = 0; step < kStepCount; ++step) {
            tabOrder.insert(tabOrder.end(),
                            {record.StepCheckBoxes[step], record.LetterBoxes[step],
                             record.OctaveBoxes[step], record.AccidentalBoxes[step],
                             record.VelocityBoxes[step], record.DurationBoxes[step]});
        }
    }
    tabOrder.insert(tabOrder.end(), {window.HelpButton, window.PayPal, window.CloseButton});
    for (std::size_t i = 1; i < tabOrder.size(); ++i) {
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }

    // The pattern menu where the keyboard is: the keys a desktop opens a context menu with.
    auto* menuKeys = new QAction(window.Window);
    menuKeys->setObjectName(QStringLiteral("PatternMenuKeys"));
    menuKeys->setShortcuts({QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)});
    menuKeys->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(menuKeys, &QAction::triggered, window.Window,
                     [window] { window.Guarded([&window] { OpenPatternMenuAtFocus(window); }); });
    window.Window->addAction(menuKeys);

    // After the window's own handler: the chase's moves were not announced, so the focus the
    // chase left is, once, for the keyboard to be where the screen reader says it is.
    QObject::connect(window.ButtonStop, &ImageView::Clicked, window.Window, [window] {
        window.Guarded([&window] {
            QWidget* focus = window.Window->focusWidget();
            if (qobject_cast<HudCheckBox*>(focus) != nullptr && window.Window->isActiveWindow()) {
                QAccessibleEvent event(focus, QAccessible::Focus);
                QAccessible::updateAccessibility(&event);
            }
        });
    });
}

}  // namespace mt
