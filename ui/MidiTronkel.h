#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pattern/FileAccess.h"
#include "pattern/PatternFormat.h"
#include "sequencer/ClockFollower.h"
#include "sequencer/MidiClock.h"
#include "sequencer/MidiInputMessage.h"
#include "sequencer/PlaybackEngine.h"
#include "sequencer/RemoteControl.h"
#include "sequencer/Tempo.h"
#include "sequencer/TransportFollower.h"
#include "settings/DesignedSettings.h"
#include "ui/ControlRec.h"
#include "ui/ErrorBox.h"
#include "ui/ErrorReporting.h"
#include "ui/ExceptionGuard.h"
#include "ui/OrderlyShutdown.h"
#include "ui/PreciseTimer.h"
#include "ui/QtTickTimer.h"
#include "ui/StepGrid.h"
#include "ui/WindowBpmBox.h"
#include "ui/WindowServices.h"

class QAction;
class QMenu;
class QSocketNotifier;
class QTimer;

namespace mt {

class HudButton;
class HudComboBox;
class HudSpinBox;
class ImageView;
class InnerGlowEffect;
class ReflectionEffect;
class ToolBar;

// The main window: a frameless 1000 x 260 dark panel holding the tool bar, the sixteen step
// columns and the bottom row of transport, tempo, measure and device controls.
//
// Every handler and the Timer1 slot run through one ExceptionGuard; a failure is reported (see
// ErrorReporting) and the program goes on (a failing tick leaves the timer running).
class TMidiTronkel : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 1000;
    static constexpr int kHeight = 260;

    explicit TMidiTronkel(WindowServices services, QWidget* parent = nullptr);
    ~TMidiTronkel() override;

    // The designed controls, by the names the rest of the program uses. Owned by the window.
    QWidget* Root1 = nullptr;
    ToolBar* ToolBar1 = nullptr;
    HudButton* CloseButton1 = nullptr;
    ImageView* PayPal = nullptr;
    InnerGlowEffect* InnerGlowEffect1 = nullptr;
    ImageView* AppTitle = nullptr;
    HudButton* CircleButton1 = nullptr;
    HudSpinBox* SpinBox1 = nullptr;
    HudButton* RoundButton1 = nullptr;
    HudComboBox* MidiDeviceComboBox = nullptr;
    ImageView* ButtonStop = nullptr;
    ImageView* RedLED = nullptr;
    HudComboBox* MeasureSelectionComboBox = nullptr;
    ImageView* OffLED = nullptr;
    ImageView* ButtonPlay = nullptr;
    // Wakes to the microsecond where the system allows it (see PreciseTimer).
    PreciseTimer* Timer1 = nullptr;
    // The pattern file commands: in the panel's context menu and on the window's shortcuts.
    QAction* OpenPatternAction = nullptr;
    QAction* SavePatternAction = nullptr;
    // "Send MIDI Clock": checkable, in the panel's context menu, remembered as a setting.
    QAction* SendMidiClockAction = nullptr;
    QMenu* PanelMenu = nullptr;
    // Wakes at each MIDI clock pulse between steps while the clock is on and playing.
    PreciseTimer* ClockTimer = nullptr;
    // "Follow JACK Transport" and "JACK Tempo Master": checkable, beside "Send MIDI Clock", each
    // remembered as a setting; offered where the system has a shared transport.
    QAction* FollowJackTransportAction = nullptr;
    QAction* JackTempoMasterAction = nullptr;
    // Wakes while following the transport: at each step's time, and often enough between to
    // notice a start, a stop or a relocation.
    PreciseTimer* TransportTimer = nullptr;
    // "Follow MIDI Clock": checkable, beside the transport's switches, remembered as a setting;
    // exclusive with "Follow JACK Transport".
    QAction* FollowMidiClockAction = nullptr;
    // Wakes while following a running MIDI clock, when it would have stopped arriving.
    PreciseTimer* ClockFollowTimer = nullptr;
    // "MIDI Input": the system's MIDI sources as they are when it opens, and "None"; in the
    // panel's context menu where the window was given an input.
    QMenu* MidiInputMenu = nullptr;
    // The context menu of Play, Stop and Tap BPM: "Learn MIDI Control", "Forget MIDI Control".
    QMenu* RemoteMenu = nullptr;
    QAction* LearnMidiControlAction = nullptr;
    QAction* ForgetMidiControlAction = nullptr;
    // While a MIDI input is chosen: the input looked at for a source that went or came back
    // (once a second), or, without a doorbell, for its messages (every few milliseconds).
    QTimer* InputTimer = nullptr;

    // The controls MIDI learn binds a message to.
    enum class Remote { Play, Stop, TapBpm };

    // Handlers. Each is also reachable directly, unguarded, for tests and later start-up work.
    void FormCreate();
    void ToolBar1MouseDown();
    // EndProgram with its report in a message box.
    void CloseButton1Click();
    void PayPalClick();
    void PayPalMouseEnter();
    void PayPalMouseLeave();
    void CircleButton1Click();
    void SpinBox1Change();
    void RoundButton1Click();
    void RoundButton1DblClick();
    void MidiDeviceComboBoxChange();
    // The device box's list is about to open: it shows the system's devices as they are now.
    void MidiDeviceComboBoxDropDown();
    void ButtonStopClick();
    void ButtonPlayClick();
    void MeasureSelectionComboBoxChange();
    void Timer1Timer();
    // Pattern files. Open and save ask where (save always asks, like Save As); opening a file
    // puts its steps, measure and tempo in the window, or reports why not and changes nothing.
    void OpenPatternClick();
    void SavePatternClick();
    void OpenPattern(const QString& file);
    // The clock switch toggled: on or off at once, and remembered.
    void SendMidiClockClick();
    // The transport switches toggled: on or off at once, and remembered. A switch that cannot
    // be turned on (no JACK server; another program is the timebase master) stays off and says
    // why; asked again while another program is the master, the program takes its place.
    void FollowJackTransportClick();
    void JackTempoMasterClick();
    // On: the MIDI input's clock plays the program (Follow JACK Transport goes off), the BPM box
    // shows the clock's tempo and takes no typing. Off: the program plays alone again.
    void FollowMidiClockClick();
    // A message of the MIDI input, as the GUI thread reads it from the input's queue: the
    // clock's messages go to the clock follower while it is on. Failures go to the report.
    void MidiInputReceived(const MidiInputMessage& message);
    // The MIDI input. Choosing one (the name as the system lists it; empty: "None") opens it at
    // once and remembers it; one that cannot be opened says why.
    void ChooseMidiInput(const std::string& name);
    // The "MIDI Input" menu is about to open: it lists the sources as they are now.
    void MidiInputMenuAboutToShow();
    // The window woke for the input: every message that came is handled, in order, and a source
    // that went away is reported (once).
    void InputWake();
    // One incoming message: while learning, a pressed note or controller is bound; a bound one
    // acts as a click of its control, at the time it arrived.
    void HandleInputMessage(const MidiInputMessage& message);
    // MIDI learn on a control: the next pressed note or controller is bound to it; forgetting
    // removes the binding. Both are remembered.
    void LearnMidiControl(Remote control);
    void ForgetMidiControl(Remote control);
    // The control's binding; nullopt when none.
    std::optional<RemoteBinding> Binding(Remote control) const;
    // The control MIDI learn is waiting for a message for.
    std::optional<Remote> Learning() const { return learning_; }
    // A press of Stop at nowMs of the tick clock (a click, or a bound message's arrival): Stop,
    // and a panic when it is the second within half a second (see StopPanic): besides every
    // sounding note's Note Off, All Notes Off (CC 123) on all 16 channels of the chosen device.
    void StopPressed(std::int64_t nowMs);
    void ButtonStopPressed();
    // A right click on the panel's bare background opens the pattern menu there.
    void Root1ContextMenu(const QPoint& position);

    // The pattern as the window shows it: the grid, the measure and the BPM box's value.
    PatternData PatternSnapshot() const;
    // Takes a pattern over while playing or not: the next playing tick plays it. The measure
    // and the tempo go through the measure box's and the BPM box's own handlers.
    void ApplyPattern(const PatternData& pattern);

    // Inside a session manager's session (app/NsmSession) two commands are the session's: Save
    // Pattern saves the session without asking where, and a pattern file opened (from the menu or
    // dropped) is taken into the session, which Imported is told of. Empty: as without a session.
    struct SessionCommands {
        std::function<void()> Save;
        std::function<void()> Imported;
    };
    void SetSessionCommands(SessionCommands commands) { session_ = std::move(commands); }
    // Before another session takes over: playing stops, every sounding note ends, every device is
    // closed (whoever opened it) and MidiOut is released, so that nothing holds the MIDI system's
    // client. Throws the first failure.
    void LeaveDevices();
    // The choices in the settings store taken (again): the window's position, and the device by
    // its full port name, the devices listed first when there is no MidiOut.
    void RestoreChoices();
    // The choices written to the settings store now, as the shutdown writes them.
    void KeepChoices();

    // The orderly shutdown (OrderlyShutdown), run once whichever way the program ends first;
    // terminate false: the process is ending already. Never throws. Makes no call to the window
    // system, so that it also serves when the display has gone: the position written is the last
    // one the window was told of.
    void EndProgram(ShutdownReport report, bool terminate = true);

    // Runs action as every event handler runs: a failure goes to the error report.
    template <typename Action>
    void Guarded(Action&& action) {
        guard_.Run(std::forward<Action>(action));
    }

    // EasyRegistry1, the window's settings component; null when the window was given no store.
    TEasyRegistry* EasyRegistry1() const { return easyRegistry1_.get(); }

    PlaybackEngine& Engine() { return engine_; }
    MidiClock& Clock() { return midiClock_; }
    // Null where the system has no shared transport.
    TransportFollower* Follower() { return follower_.get(); }
    ClockFollower& MidiClockFollower() { return *clockFollower_; }
    StepGrid& Grid() { return grid_; }
    ControlRec& Controls() { return controlRec_; }
    TapState& Taps() { return tapState_; }
    TickTimer& Ticker() { return tickTimer_; }
    ErrorBox& DefaultErrorReport() { return errorBox_; }
    ErrorReporting& Errors() { return errors_; }

  protected:
    // Closing the window by any means (the window manager, Alt+F4, the program) runs the same
    // orderly shutdown as the close button.
    void closeEvent(QCloseEvent* event) override;
    // A dropped .mid or .midi file opens as a pattern.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void CreateDesignedControls();
    void BindEvents();
    // Timer1's slot: the tick, due at the timer's deadline however late it woke.
    void Tick();
    // ClockTimer's slot: the pulses due by now.
    void ClockPulse();
    // ClockTimer set for the next pulse the clock owes, or stopped when it owes none.
    void ArmClockTimer();
    // The clock and the tick timer's tempo rule on or off.
    void SetSendMidiClock(bool on);
    void RestoreClockSetting();
    // TransportTimer's slot: the transport looked at, the steps due played.
    void TransportWake();
    void ArmTransportTimer();
    // Turns following on or off; false (and off) when it cannot be on, after saying why.
    bool SetFollowJackTransport(bool on);
    // Becomes the timebase master or lets go; false (and off) when it cannot, after saying why.
    bool SetJackTempoMaster(bool on, bool takeOver);
    // Our tempo and measure to the transport, as master, and to the follower, as its own.
    void TellTransportTempo();
    void RestoreTransportSettings();
    // Turns following the MIDI clock on or off; the BPM box read-only while on.
    void SetFollowMidiClock(bool on);
    // ClockFollowTimer's slot: a clock that stopped arriving stops playing.
    void ClockFollowWake();
    void ArmClockFollowTimer();
    bool ReadSwitch(const char* name);
    void StoreSwitch(const char* name, bool on);
    void CreateTransportCommands();
    void CreateInputCommands();
    // The stored input and bindings taken (again), the input opened.
    void RestoreInputChoices();
    void StartInputTimer();
    void ShowRemoteMenu(Remote control, QWidget* widget, const QPoint& position);
    QWidget* RemoteWidget(Remote control) const;
    // The control's tool tip: its own, and its binding or that it is learning.
    void ShowBinding(Remote control);
    // The panic: All Notes Off (controller 123) on every channel of the chosen device.
    void SendAllNotesOffMessages();

    // Start-up steps that the settings, the device set and the device list fill in.
    void RestoreWindowPosition();
    void CreateMidiOut();
    void FillDeviceList();
    // The device chosen in the last run, found by its full port name, is chosen again.
    void ChooseStoredDevice();
    // The plain message box of the device choice.
    void ShowMessage(const std::string& text);
    void CreatePatternCommands();
    QString ChoosePatternFile(bool save, const QString& proposal);
    void RememberPatternFile(const QString& file);

    WindowServices services_;
    std::unique_ptr<TEasyRegistry> easyRegistry1_ =
        services_.SettingsStore ? CreateEasyRegistry1(services_.SettingsStore) : nullptr;
    ErrorBox errorBox_;
    ErrorReporting errors_;
    ExceptionGuard guard_;
    QtTickTimer tickTimer_;
    TapState tapState_;
    // The grid keeps a reference to controlRec_, which is built after the engine it refers to;
    // the grid does not touch it before BuildStepGrid.
    StepGrid grid_;
    // The engine sends through the clock, which lets its due pulses go first.
    SteadyDueClock dueClock_;
    MidiClock midiClock_{services_.Sender, dueClock_};
    PlaybackEngine engine_;
    ControlRec controlRec_;
    OrderlyShutdown shutdown_;
    std::unique_ptr<WindowBpmBox> bpmBox_;
    std::unique_ptr<TempoControl> tempo_;
    std::unique_ptr<TransportFollower> follower_;
    std::unique_ptr<ClockFollower> clockFollower_;
    // The user asked to lead while another program was the master: the next ask takes over.
    bool takeOverMaster_ = false;
    std::unique_ptr<FileAccess> patternFiles_ = CreatePlatformFileAccess();
    // Where the pattern dialogs start, remembered for the run.
    QString patternFolder_;
    QString patternName_;
    SessionCommands session_;
    std::optional<Remote> learning_;
    std::array<std::optional<RemoteBinding>, 3> bindings_{};
    // The controls' own tool tips, before a binding is added to them.
    std::array<QString, 3> remoteTips_{};
    StopPanic stopPanic_;
    QSocketNotifier* inputNotifier_ = nullptr;
};

}  // namespace mt
