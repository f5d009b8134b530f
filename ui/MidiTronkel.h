#pragma once

#include <QLabel>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "conductor/Conductor.h"
#include "pattern/FileAccess.h"
#include "pattern/PatternFormat.h"
#include "pattern/PatternSet.h"
#include "sequencer/MidiInputMessage.h"
#include "settings/ProgramSettings.h"
#include "ui/ControlRec.h"
#include "ui/ErrorBox.h"
#include "ui/ErrorReporting.h"
#include "ui/ExceptionGuard.h"
#include "ui/OrderlyShutdown.h"
#include "ui/PreciseTimer.h"
#include "ui/QtTickTimer.h"
#include "ui/StepGrid.h"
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
//
// A view of what the Conductor decides: every rule of playing is its; the handlers pass the user's
// asks on and the window shows what it is told (ConductorView).
class TMidiTronkel : public QWidget, private ConductorView, private PatternSlots {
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
    // The one wake-up of the sync side, armed by the Conductor: the MIDI clock's pulses between
    // steps, and the looks of the clock the program follows.
    PreciseTimer* SyncTimer = nullptr;
    // "Follow JACK Transport" and "JACK Tempo Master": checkable, beside "Send MIDI Clock", each
    // remembered as a setting; offered where the system has a shared transport.
    QAction* FollowJackTransportAction = nullptr;
    QAction* JackTempoMasterAction = nullptr;
    // "Follow MIDI Clock": checkable, beside the transport's switches, remembered as a setting;
    // exclusive with "Follow JACK Transport".
    QAction* FollowMidiClockAction = nullptr;
    // "Ableton Link": checkable, beside the other leaders, remembered as a setting; exclusive with
    // them. While on, LinkMark beside the device box and the BPM box's tool tip show the peers.
    QAction* AbletonLinkAction = nullptr;
    QLabel* LinkMark = nullptr;
    // "Exact Note Lengths": checkable, in the panel's context menu, remembered as a setting.
    QAction* ExactNoteLengthsAction = nullptr;
    // "MIDI Input": the system's MIDI sources as they are when it opens, and "None"; in the
    // panel's context menu where the window was given an input.
    QMenu* MidiInputMenu = nullptr;
    // The context menu of Play, Stop and Tap BPM: "Learn MIDI Control", "Forget MIDI Control".
    QMenu* RemoteMenu = nullptr;
    QAction* LearnMidiControlAction = nullptr;
    QAction* ForgetMidiControlAction = nullptr;
    // "Swing" and "MIDI Channel": exclusive choices beside the sync switches (the swing the
    // pattern's, the channel a setting). "Transpose from MIDI Input": checkable, beside the
    // input, remembered; TransposeMark shows the transposition while it is not 0. StepMenu: a
    // right click on a step's check box or LED, with its "Probability" and "Ratchet".
    QMenu* SwingMenu = nullptr;
    QMenu* MidiChannelMenu = nullptr;
    QAction* TransposeFromInputAction = nullptr;
    QLabel* TransposeMark = nullptr;
    QMenu* StepMenu = nullptr;
    QMenu* ProbabilityMenu = nullptr;
    QMenu* RatchetMenu = nullptr;
    // The set's patterns "1" to "8" on the tool bar, lit for the pattern playing (or selected),
    // marked for the one queued; ChainLabel beside them shows the chain and its place while one
    // is set. Their context menu: "Copy Pattern N to M", "Clear Pattern M", "Clear Chain".
    std::array<HudButton*, kPatternSlots> PatternButtons{};
    QLabel* ChainLabel = nullptr;
    QMenu* PatternButtonMenu = nullptr;
    // While a MIDI input is chosen: the input looked at for a source that went or came back
    // (once a second), or, without a doorbell, for its messages (every few milliseconds).
    QTimer* InputTimer = nullptr;

    // The controls MIDI learn binds a message to.
    using Remote = mt::Remote;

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
    // On: the program joins the Link session on the network and plays on its beat; off: it
    // leaves the session and plays alone again.
    void AbletonLinkClick();
    // The note lengths' switch toggled: on or off at once, and remembered.
    void ExactNoteLengthsClick();
    // The Play/Stop key (Space), wherever the keyboard is in the window: Stop while playing,
    // else Play. Space keeps its own job on the buttons but Play and Stop, in
    // the lists, and on a step's check box the user reached while stopped; it never ticks the
    // step the chase focused, and it types nothing in the BPM box.
    void PlayStopKey();
    // Whether a press of Space on focus is the Play/Stop key.
    bool SpaceIsPlayStop(const QWidget* focus) const;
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
    std::optional<RemoteBinding> Binding(Remote control) const {
        return conductor_.Binding(control);
    }
    // The control MIDI learn is waiting for a message for.
    std::optional<Remote> Learning() const { return conductor_.Learning(); }
    // A press of Stop at nowMs of the tick clock (a click, or a bound message's arrival): Stop,
    // and a panic when it is the second within half a second (see StopPanic): besides every
    // sounding note's Note Off, All Notes Off (CC 123) on all 16 channels of the chosen device.
    void StopPressed(std::int64_t nowMs);
    void ButtonStopPressed();
    // A right click on the panel's bare background opens the pattern menu there.
    void Root1ContextMenu(const QPoint& position);

    // A pattern button clicked (or Ctrl+1 to Ctrl+8): stopped, the grid shows that pattern;
    // playing, it takes over at the next measure. With addToChain (Shift+click) it goes to the
    // chain's end instead.
    void PatternButtonClick(int slot, bool addToChain);
    // The selected pattern copied over slot's; slot emptied; the chain gone.
    void CopyPatternTo(int slot);
    void ClearPattern(int slot);
    void ClearChainClick();
    // The whole set as the window holds it: the grid's pattern in its slot, the program's tempo
    // and note lengths in every slot, the chain.
    PatternSet SetSnapshot() const;
    // Takes a set over (a file or a session opened): its selected pattern in the grid, its
    // tempo, its chain.
    void ApplySet(const PatternSet& set);

    // The pattern as the window shows it: the grid, the measure and the tempo.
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
    TEasyRegistry* EasyRegistry1() const { return settings_.Component(); }

    // Who decides playing.
    Conductor& Playing() { return conductor_; }
    PlaybackEngine& Engine() { return conductor_.Engine(); }
    StepGrid& Grid() { return grid_; }
    ControlRec& Controls() { return controlRec_; }
    TapState& Taps() { return conductor_.Taps(); }
    TickTimer& Ticker() { return tickTimer_; }
    ErrorBox& DefaultErrorReport() { return errorBox_; }
    ErrorReporting& Errors() { return errors_; }

  signals:
    // The user changed the set: a pattern picked, copied or cleared, the chain changed.
    void SetChanged();

  protected:
    // The Play/Stop key, looked at before the control with the keyboard gets it.
    bool eventFilter(QObject* watched, QEvent* event) override;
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
    // SyncTimer's slot.
    void SyncWake();
    void CreateTransportCommands();
    void CreateInputCommands();
    void CreatePlayingCommands();
    void CreateGrooveCommands();
    // A right click on a step's check box or LED opens its menu; once the grid is built.
    void BindStepMenus();
    void CreateTransposeCommand();
    void ShowStepMenu(int step, const QPoint& globalPosition);
    // The pattern's swing, in the grid and the menu.
    void ShowSwing(int item);
    // The stored input and bindings taken (again), the input opened.
    void RestoreInputChoices();
    void StartInputTimer();
    void ShowRemoteMenu(Remote control, QWidget* widget, const QPoint& position);
    QWidget* RemoteWidget(Remote control) const;

    // ConductorView.
    void ShowTempo(float bpm) override;
    void ShowTempoTypable(bool typable) override;
    void ShowLeader(LeaderMode mode) override;
    void ShowTempoMaster(bool on) override;
    void ShowSendClock(bool on) override;
    void ShowExactLengths(bool on) override;
    // The control's tool tip: its own, and its binding or that it is learning.
    void ShowBinding(Remote control) override;
    void PlayAsked() override;
    void Report(const std::string& message) override;
    void ShowPeers(std::optional<std::size_t> peers) override;
    void ShowChannel(std::uint8_t channel) override;
    void ShowTranspose(bool on, int semitones) override;
    void ShowPatterns() override;
    // PatternSlots.
    std::uint8_t BeatsOf(int slot) const override;
    void Load(int slot) override;
    void CreatePatternButtons();
    void ShowPatternButtonMenu(int slot, const QPoint& position);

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
    ProgramSettings settings_{services_.SettingsStore};
    ErrorBox errorBox_;
    ErrorReporting errors_;
    ExceptionGuard guard_;
    QtTickTimer tickTimer_;
    QtWakeup syncWakeup_;
    // The grid keeps a reference to controlRec_, which is built after the engine it refers to;
    // the grid does not touch it before BuildStepGrid.
    StepGrid grid_;
    SteadyDueClock dueClock_;
    Conductor conductor_;
    ControlRec controlRec_;
    OrderlyShutdown shutdown_;
    std::unique_ptr<FileAccess> patternFiles_ = CreatePlatformFileAccess();
    // Where the pattern dialogs start, remembered for the run.
    QString patternFolder_;
    QString patternName_;
    SessionCommands session_;
    // The controls' own tool tips, before a binding is added to them.
    std::array<QString, 3> remoteTips_{};
    QSocketNotifier* inputNotifier_ = nullptr;
    // The step whose menu is open.
    int menuStep_ = 0;
    // The set's patterns; the one in the grid (loadedSlot_) is the grid's, its copy here stale.
    PatternSet set_;
    int loadedSlot_ = 0;
};

}  // namespace mt
