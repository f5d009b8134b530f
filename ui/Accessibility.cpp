#include "ui/Accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>
#include <vector>

#include "sequencer/PlaybackEngine.h"
#include "ui/MidiTronkel.h"
#include "ui/ToolBar.h"
#include "ui/controls/AccessibleControls.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"
#include "ui/controls/ImageView.h"

namespace mt {
namespace {

int quietFocusMoves = 0;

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
        auto* window = qobject_cast<TMidiTronkel*>(widget()->window());
        if (window == nullptr) {
            return false;
        }
        const ControlRec& record = window->Controls();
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
        if (auto* window = qobject_cast<TMidiTronkel*>(object)) {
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

void OpenPatternMenuAtFocus(TMidiTronkel& window) {
    const QWidget* focus = window.focusWidget();
    const QPoint at = focus != nullptr && focus->isVisible()
                          ? focus->mapToGlobal(QPoint(0, focus->height()))
                          : window.Root1->mapToGlobal(window.Root1->rect().center());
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

void MakeAccessible(TMidiTronkel& window) {
    for (ImageView* button : {window.ButtonPlay, window.ButtonStop, window.PayPal}) {
        button->SetPressable(true);
    }
    window.ButtonPlay->setAccessibleName(QStringLiteral("Play"));
    window.ButtonStop->setAccessibleName(QStringLiteral("Stop"));
    window.CloseButton1->setAccessibleName(QStringLiteral("Close"));
    window.CircleButton1->setAccessibleName(QStringLiteral("Help"));
    window.PayPal->setAccessibleName(QStringLiteral("Donate"));
    window.AppTitle->setAccessibleName(QStringLiteral("MidiTronkel"));
    window.ToolBar1->setAccessibleName(QStringLiteral("Title bar"));
    window.RoundButton1->setAccessibleName(QStringLiteral("Tap tempo"));
    window.SpinBox1->setAccessibleName(QStringLiteral("Tempo (BPM)"));
    // The editor is what has the keyboard and what a screen reader reads on the way there.
    window.SpinBox1->Editor()->setAccessibleName(QStringLiteral("Tempo (BPM)"));
    window.MeasureSelectionComboBox->setAccessibleName(QStringLiteral("Measure"));
    window.MidiDeviceComboBox->setAccessibleName(QStringLiteral("MIDI device"));
    window.RedLED->setAccessibleName(QStringLiteral("Lit step light"));
    window.OffLED->setAccessibleName(QStringLiteral("Unlit step light"));
    window.PanelMenu->setAccessibleName(QStringLiteral("Pattern"));

    std::vector<QWidget*> tabOrder = {window.ButtonPlay,
                                      window.ButtonStop,
                                      window.SpinBox1,
                                      window.RoundButton1,
                                      window.MeasureSelectionComboBox,
                                      window.MidiDeviceComboBox};
    const ControlRec& record = window.Controls();
    if (window.Grid().Built()) {
        NameStepGrid(record);
        for (std::size_t step = 0; step < kStepCount; ++step) {
            tabOrder.insert(tabOrder.end(),
                            {record.StepCheckBoxes[step], record.LetterBoxes[step],
                             record.OctaveBoxes[step], record.AccidentalBoxes[step],
                             record.VelocityBoxes[step], record.DurationBoxes[step]});
        }
    }
    tabOrder.insert(tabOrder.end(), {window.CircleButton1, window.PayPal, window.CloseButton1});
    for (std::size_t i = 1; i < tabOrder.size(); ++i) {
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }

    // The pattern menu where the keyboard is: the keys a desktop opens a context menu with.
    auto* menuKeys = new QAction(&window);
    menuKeys->setObjectName(QStringLiteral("PatternMenuKeys"));
    menuKeys->setShortcuts({QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)});
    menuKeys->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(menuKeys, &QAction::triggered, &window,
                     [&window] { window.Guarded([&window] { OpenPatternMenuAtFocus(window); }); });
    window.addAction(menuKeys);

    // After the window's own handler: the chase's moves were not announced, so the focus the
    // chase left is, once, for the keyboard to be where the screen reader says it is.
    QObject::connect(window.ButtonStop, &ImageView::Clicked, &window, [&window] {
        window.Guarded([&window] {
            QWidget* focus = window.focusWidget();
            if (qobject_cast<HudCheckBox*>(focus) != nullptr && window.isActiveWindow()) {
                QAccessibleEvent event(focus, QAccessible::Focus);
                QAccessible::updateAccessibility(&event);
            }
        });
    });
}

}  // namespace mt
