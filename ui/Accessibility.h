#pragma once

#include <functional>
#include <vector>

class QAction;
class QMenu;
class QPoint;
class QWidget;

namespace mt {

class HudSpinBox;
class ImageView;
struct ControlRec;

// The window's parts that assistive technology is told of, as the window hands them over: this
// layer sees the window only through them.
struct AccessibleWindow {
    QWidget* Window = nullptr;
    QWidget* Root = nullptr;
    QWidget* ToolBar = nullptr;
    ImageView* ButtonPlay = nullptr;
    ImageView* ButtonStop = nullptr;
    ImageView* PayPal = nullptr;
    ImageView* AppTitle = nullptr;
    ImageView* RedLed = nullptr;
    ImageView* OffLed = nullptr;
    QWidget* CloseButton = nullptr;
    QWidget* HelpButton = nullptr;
    QWidget* TapButton = nullptr;
    HudSpinBox* BpmBox = nullptr;
    QWidget* MeasureBox = nullptr;
    QWidget* DeviceBox = nullptr;
    QMenu* PanelMenu = nullptr;
    QAction* OpenPatternAction = nullptr;
    // The pattern buttons, named by the window as they change; reached by Tab after Stop.
    std::vector<QWidget*> PatternButtons;
    // The step grid's controls and the play state; GridBuilt: the grid's controls exist.
    const ControlRec* Record = nullptr;
    bool GridBuilt = false;
    // Runs an action as every event handler of the window runs (its exception guard).
    std::function<void(const std::function<void()>&)> Guarded;
    // Opens a step's own menu (Probability, Ratchet) at a point of the screen.
    std::function<void(int step, const QPoint& at)> OpenStepMenu;
};

// What assistive technology (a screen reader, GUI automation over AT-SPI) sees of the window,
// and the keyboard's way to what a mouse reaches.

// Gives Qt the accessible interfaces of the window and its custom controls and holds back the
// chase's focus moves from assistive technology (see QuietFocusMove). Once per process, before the
// first control is made, before the window is even named: Qt keeps the first interface it makes for
// an object.
void InstallAccessibility();

// Names every control of the window for what it does ("Play", "Step 3 note", "Tempo (BPM)"),
// puts them in the order Tab visits them (transport, tempo, measure, device, the steps, then the
// tool bar's buttons), opens the pattern menu with the context-menu key and Shift+F10 where the
// keyboard is (a step's own menu on its check box), and tells assistive technology where the focus
// is once playback stops. Once, when the window's controls and its step grid have been made.
void MakeAccessible(const AccessibleWindow& window);

// While one exists, a focus move is not announced to assistive technology. The chase gives the
// playing step's check box the focus on every tick (34 times a second at 512 BPM): announced,
// that would be a stream of words drowning the music and every other announcement. The step
// being played says so in its check box's description instead ("playing"), asked for, never
// announced; when playback stops, the focus is announced once where the chase left it.
class QuietFocusMove {
  public:
    QuietFocusMove();
    ~QuietFocusMove();
    QuietFocusMove(const QuietFocusMove&) = delete;
    QuietFocusMove& operator=(const QuietFocusMove&) = delete;
};

}  // namespace mt
