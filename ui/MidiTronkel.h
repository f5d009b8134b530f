#pragma once

#include <QWidget>
#include <memory>
#include <set>
#include <string>

#include "pattern/FileAccess.h"
#include "pattern/PatternFormat.h"
#include "sequencer/PlaybackEngine.h"
#include "sequencer/Tempo.h"
#include "settings/DesignedSettings.h"
#include "ui/ControlRec.h"
#include "ui/ErrorBox.h"
#include "ui/ExceptionGuard.h"
#include "ui/PreciseTimer.h"
#include "ui/QtTickTimer.h"
#include "ui/StepGrid.h"
#include "ui/WindowBpmBox.h"
#include "ui/WindowServices.h"

class QAction;
class QMenu;

namespace mt {

class HudButton;
class HudComboBox;
class HudSpinBox;
class ImageView;
class InnerGlowEffect;
class ReflectionEffect;
class ToolBar;

// Where a failure of the shutdown is reported. The user must see it before the program is gone:
// in a message box the user confirms while the window is still there, or, when no one is
// looking at the screen (a terminating signal, the session ending, the display gone), on
// standard error.
enum class ShutdownReport { MessageBox, StandardError };

// The main window: a frameless 1000 x 260 dark panel holding the tool bar, the sixteen step
// columns and the bottom row of transport, tempo, measure and device controls.
//
// Every handler and the Timer1 slot run through one ExceptionGuard; a failure is reported and
// the program goes on (a failing tick leaves the timer running).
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
    QMenu* PanelMenu = nullptr;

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
    // A right click on the panel's bare background opens the pattern menu there.
    void Root1ContextMenu(const QPoint& position);

    // The pattern as the window shows it: the grid, the measure and the BPM box's value.
    PatternData PatternSnapshot() const;
    // Takes a pattern over while playing or not: the next playing tick plays it. The measure
    // and the tempo go through the measure box's and the BPM box's own handlers.
    void ApplyPattern(const PatternData& pattern);

    // The orderly shutdown, run once whichever way the program ends first: the settings are
    // written, every sounding note is ended, the device chosen in the box is closed, MidiOut is
    // released, and the application is told to end (unless terminate is false: the process is
    // ending already). Every step is attempted whatever failed before it, so a refused Note Off
    // neither keeps the other notes sounding nor the device open; the first failure is then
    // reported as asked, before the end. Never throws.
    //
    // Makes no call to the window system, so that it also serves when the display has gone:
    // the position written is the last one the window was told of.
    void EndProgram(ShutdownReport report, bool terminate = true);

    // Runs action as every event handler runs: a failure goes to the error report.
    template <typename Action>
    void Guarded(Action&& action) {
        guard_.Run(std::forward<Action>(action));
    }

    // EasyRegistry1, the window's settings component; null when the window was given no store.
    TEasyRegistry* EasyRegistry1() const { return easyRegistry1_.get(); }

    PlaybackEngine& Engine() { return engine_; }
    StepGrid& Grid() { return grid_; }
    ControlRec& Controls() { return controlRec_; }
    TapState& Taps() { return tapState_; }
    TickTimer& Ticker() { return tickTimer_; }
    ErrorBox& DefaultErrorReport() { return errorBox_; }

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
    // A failure goes to the report once: the same message again (a failing device fails on
    // every tick) stays silent until the failures are forgotten.
    void ReportError(const std::string& message);
    void ReportAtEnd(ShutdownReport report, const std::string& message);
    // Forgets the failures reported so far: after a send succeeds, a device pick, or Play.
    void ForgetReportedFailures() noexcept { reportedFailures_.clear(); }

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
    // Set by the first run of the shutdown: every later way of ending finds it done.
    bool shutDown_ = false;
    ErrorBox errorBox_;
    std::set<std::string> reportedFailures_;
    ExceptionGuard guard_;
    QtTickTimer tickTimer_;
    TapState tapState_;
    // The grid keeps a reference to controlRec_, which is built after the engine it refers to;
    // the grid does not touch it before BuildStepGrid.
    StepGrid grid_;
    PlaybackEngine engine_;
    ControlRec controlRec_;
    std::unique_ptr<WindowBpmBox> bpmBox_;
    std::unique_ptr<TempoControl> tempo_;
    std::unique_ptr<FileAccess> patternFiles_ = CreatePlatformFileAccess();
    // Where the pattern dialogs start, remembered for the run.
    QString patternFolder_;
    QString patternName_;
};

}  // namespace mt
