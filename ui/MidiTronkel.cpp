/*
 * Builds the main window's controls, wires them to the Conductor and the device set, and takes the
 * window through start-up and shutdown. A user's action travels from a control's signal through
 * guard_ into a short handler that passes it on; the Conductor answers through its view overrides,
 * which write to the controls. Timer1 and SyncTimer drive the Conductor by slots with an error
 * path of their own. Order matters in the constructor: the controls come first, then the bindings,
 * then FormCreate, which restores the settings, lists the devices and builds the step grid. The
 * close button and the window manager end in the same shutdown_.
 */
#include "ui/MidiTronkel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <exception>
#include <optional>

#include "midi/MidiRouter.h"
#include "ui/Accessibility.h"
#include "ui/PlainMessage.h"
#include "ui/ScreenPlacement.h"
#include "ui/ToolBar.h"
#include "ui/WindowDeviceBox.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudLook.h"
#include "ui/controls/HudSpinBox.h"
#include "ui/controls/ImageView.h"
#include "ui/controls/InnerGlowEffect.h"
#include "ui/controls/ReflectionEffect.h"

namespace mt {
namespace {

constexpr int kDesignedTimerIntervalMs = 100;
// FormCreate moves the window here before reading the settings, so 100 is also the fallback for a
// coordinate that was never stored.
constexpr int kStartPosition = 100;
// What the settings give back for a position that was never stored properly.
constexpr int kUnsetPosition = 32767;
// Replaces each coordinate on its own: a stored left of 300 with a top of 32767 gives (300, 50).
constexpr int kUnsetReplacement = 50;

// Reads from the pictures compiled in as Qt resources. An unknown name gives a null pixmap and no
// exception, so a misspelt one shows up only as an empty control.
QPixmap Picture(const char* name) {
    return QPixmap(QStringLiteral(":/pictures/") + QString::fromLatin1(name));
}

// Returns the control it was given, with its own type, so that creating, placing and assigning fit
// in one expression. The coordinates are relative to the control's parent, and without a hint no
// tool tip is set.
template <typename Control>
Control* Place(Control* control, const char* name, int x, int y, int width, int height,
               const char* hint = nullptr) {
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(x, y, width, height);
    if (hint != nullptr) {
        control->setToolTip(QString::fromUtf8(hint));
    }
    return control;
}

// A widget holds one graphics effect and owns it: setting another deletes the first. A control
// with a reflection therefore cannot also carry a glow like the one on PayPal.
void Reflect(QWidget* control, const char* name) {
    auto* effect = new ReflectionEffect(control);
    effect->setObjectName(QString::fromLatin1(name));
    control->setGraphicsEffect(effect);
}

}  // namespace

// Members are built in the order the header declares them, whatever the order here. The services
// argument has been moved from once services_ exists, so later members must read services_.
// controlRec_ calls conductor_.Engine() while it is being built, so it has to stay declared after
// conductor_.
TMidiTronkel::TMidiTronkel(WindowServices services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      Timer1(new PreciseTimer(this)),
      SyncTimer(new PreciseTimer(this)),
      services_(std::move(services)),
      errorBox_(this),
      errors_(errorBox_, services_.ReportError),
      guard_([this](const std::string& message) { errors_.Report(message); }),
      tickTimer_(*Timer1),
      syncWakeup_(*SyncTimer),
      grid_(controlRec_),
      conductor_({grid_, services_.Sender, tickTimer_, services_.Clock, dueClock_, syncWakeup_,
                  *this, settings_, services_.SharedTransport, services_.Link, this}),
      controlRec_(conductor_.Engine().PlayState, conductor_.Engine().StepPosition),
      shutdown_({conductor_.Engine(), errors_, settings_, services_.Devices, [this] {
                     // Looked up when the shutdown runs, not when the window is built. Without a
                     // Terminate service the Qt event loop is asked to quit.
                     if (services_.Terminate) {
                         services_.Terminate();
                     } else {
                         QCoreApplication::quit();
                     }
                 }}) {
    InstallAccessibility();
    setObjectName(QStringLiteral("MidiTronkel"));
    setWindowTitle(QStringLiteral("MidiTronkel"));
    setFixedSize(kWidth, kHeight);
    setStyleSheet(hud::StyleSheet());

    CreateDesignedControls();
    CreatePatternButtons();

    // Designed enabled at 100 ms; start-up replaces the interval by the tempo's.
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kDesignedTimerIntervalMs);
    Timer1->start();

    SyncTimer->setObjectName(QStringLiteral("SyncTimer"));

    // Dereferences the controls, so it must follow CreateDesignedControls. Values set before this
    // point, such as the default tempo, run no handler.
    BindEvents();
    CreatePatternCommands();
    CreateTransportCommands();
    CreateGrooveCommands();
    CreateInputCommands();
    CreateTransposeCommand();
    CreatePlayingCommands();
    // These three callbacks capture this and are held by an object the window does not own, so the
    // destructor has to take back each one set here.
    if (services_.Devices != nullptr) {
        services_.Devices->SetBeforeClose(
            [this](MidiDeviceId device) { conductor_.EndNotesOn(device); });
        services_.Devices->SetStopPlaying([this] { conductor_.Stop(); });
        services_.Devices->SetCorrectReport([this](const std::string& was, const std::string& now,
                                                   bool over) { errors_.Correct(was, now, over); });
    }
    // A failure cuts start-up short at that step; the window still comes up.
    guard_.Run([this] { FormCreate(); });
    // A guarded run of its own, so that it still happens when FormCreate failed part-way. It must
    // follow FormCreate, because grid_.Built() is asked about the grid that FormCreate builds.
    guard_.Run([this] {
        MakeAccessible({this,
                        Root1,
                        ToolBar1,
                        ButtonPlay,
                        ButtonStop,
                        PayPal,
                        AppTitle,
                        RedLED,
                        OffLED,
                        CloseButton1,
                        CircleButton1,
                        RoundButton1,
                        SpinBox1,
                        MeasureSelectionComboBox,
                        MidiDeviceComboBox,
                        PanelMenu,
                        OpenPatternAction,
                        {PatternButtons.begin(), PatternButtons.end()},
                        &controlRec_,
                        grid_.Built(),
                        [this](const std::function<void()>& action) { guard_.Run(action); },
                        [this](int step, const QPoint& at) { ShowStepMenu(step, at); }});
    });
}

TMidiTronkel::~TMidiTronkel() {
    // No tick may reach the engine while the window's members go away, and the controls go
    // first, while every handler they could still reach is intact.
    Timer1->stop();
    SyncTimer->stop();
    // The controls' going moves the focus, which the grid gone before them must not hear of.
    if (qApp != nullptr) {
        // qApp is null when the application object has gone before the window. Both calls do
        // nothing if no filter or connection was ever made, so a start-up that was cut short needs
        // no special case.
        qApp->removeEventFilter(this);
        disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    }
    if (InputTimer != nullptr) {
        InputTimer->stop();
    }
    if (services_.Devices != nullptr) {
        // The device set may be used after this window, and a callback left in place would then
        // call into a destroyed object.
        services_.Devices->SetBeforeClose(nullptr);
        services_.Devices->SetStopPlaying(nullptr);
        services_.Devices->SetCorrectReport(nullptr);
    }
    // Left to Qt, the children would be deleted in the base class's destructor, after conductor_,
    // grid_ and the other members are gone. A signal sent by a dying control would then reach
    // destroyed members.
    delete Root1;
    Root1 = nullptr;
}

// Positions are relative to the parent, which is ToolBar1 for the controls on the bar and Root1
// for the rest. Siblings made later lie above earlier ones, so the order of creation is also the
// stacking order where they overlap.
void TMidiTronkel::CreateDesignedControls() {
    Root1 = new QWidget(this);
    Root1->setObjectName(QStringLiteral("Root1"));
    Root1->setGeometry(0, 0, kWidth, kHeight);
    // A plain child widget paints its palette's Window colour only with this on; without it the
    // background set below would not show.
    Root1->setAutoFillBackground(true);
    QPalette palette = Root1->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(hud::kBackground));
    palette.setColor(QPalette::WindowText, QColor::fromRgba(hud::kText));
    Root1->setPalette(palette);

    ToolBar1 = Place(new ToolBar(Root1), "ToolBar1", 0, 0, 1000, 40);
    ToolBar1->SetOpacity(hud::kToolBarOpacity);

    CloseButton1 = Place(new HudButton(HudButton::Shape::Close, QString(), ToolBar1),
                         "CloseButton1", 976, 6, 20, 20, "Exit MidiTronkel");
    CloseButton1->SetOpacity(hud::kToolBarOpacity);

    PayPal = Place(new ImageView(ToolBar1), "PayPal", 858, 3, 86, 34, "Donate ! !");
    PayPal->SetPicture(Picture("donate.png"));
    PayPal->SetOpacity(hud::kToolBarOpacity);
    PayPal->setCursor(Qt::PointingHandCursor);
    InnerGlowEffect1 = new InnerGlowEffect(PayPal);
    InnerGlowEffect1->setObjectName(QStringLiteral("InnerGlowEffect1"));
    InnerGlowEffect1->SetSoftness(0.4);
    InnerGlowEffect1->SetOpacity(0.9);
    InnerGlowEffect1->SetGlowColor(QColor::fromRgba(hud::kDonateGlow));
    // The glow exists from the start but is off; PayPalMouseEnter and PayPalMouseLeave only switch
    // it. PayPal owns the effect once it is set, so it must not be deleted separately.
    InnerGlowEffect1->setEnabled(false);
    PayPal->setGraphicsEffect(InnerGlowEffect1);

    // Starts 15 pixels left of the bar, where Qt clips it, so of its 129 pixels the 114 from x = 0
    // on are visible.
    AppTitle = Place(new ImageView(ToolBar1), "AppTitle", -15, 6, 129, 31);
    AppTitle->SetPicture(Picture("title.png"));
    AppTitle->SetOpacity(hud::kToolBarOpacity);

    CircleButton1 = Place(new HudButton(HudButton::Shape::Circle, QStringLiteral("?"), ToolBar1),
                          "CircleButton1", 957, 17, 19, 20, "Help");
    CircleButton1->SetOpacity(hud::kToolBarOpacity);

    SpinBox1 = Place(new HudSpinBox(Root1), "SpinBox1", 80, 215, 108, 29, "BPM");
    SpinBox1->SetRange(kMinBpm, kMaxBpm);
    SpinBox1->SetIncrement(1.0f);
    SpinBox1->SetValue(kDefaultBpm);
    Reflect(SpinBox1, "ReflectionEffect3");

    // The bottom row is spaced by hand: this button ends at 190 + 73 = 263, the measure box runs
    // from 268 to 324, and the device box starts at 329. Widening one control means moving those
    // to its right.
    RoundButton1 = Place(new HudButton(HudButton::Shape::Round, QStringLiteral("Tap BPM"), Root1),
                         "RoundButton1", 190, 215, 73, 29, "Tap to change BPM");
    Reflect(RoundButton1, "ReflectionEffect4");

    MidiDeviceComboBox = Place(new HudComboBox(Root1, 0), "MidiDeviceComboBox", 329, 217, 243, 23,
                               "Choose MIDI device");
    Reflect(MidiDeviceComboBox, "ReflectionEffect7");

    ButtonStop = Place(new ImageView(Root1), "ButtonStop", 45, 213, 33, 33, "Stop playback");
    ButtonStop->SetPicture(Picture("stop.png"));
    Reflect(ButtonStop, "ReflectionEffect1");

    RedLED = Place(new ImageView(Root1), "RedLED", 19, 5, 10, 10);
    RedLED->SetPicture(Picture("led_red.png"));

    MeasureSelectionComboBox = Place(new HudComboBox(Root1, 0), "MeasureSelectionComboBox", 268,
                                     217, 56, 23, "Choose 4/4 or 3/4");
    Reflect(MeasureSelectionComboBox, "ReflectionEffect5");

    OffLED = Place(new ImageView(Root1), "OffLED", 14, 5, 10, 10);
    OffLED->SetPicture(Picture("led_off.png"));
    OffLED->SetMirrored(true);

    ButtonPlay = Place(new ImageView(Root1), "ButtonPlay", 8, 213, 33, 33, "Playback");
    ButtonPlay->SetPicture(Picture("play.png"));
    Reflect(ButtonPlay, "ReflectionEffect2");

    for (ImageView* button : {ButtonPlay, ButtonStop}) {
        button->setCursor(Qt::PointingHandCursor);
    }
}

void TMidiTronkel::BindEvents() {
    // Each binding runs its handler through the guard; nothing throws into Qt.
    const auto bind = [this](auto* sender, auto signal, void (TMidiTronkel::*handler)()) {
        // The lambda takes no arguments, so whatever a signal carries is dropped and a handler
        // reads the control itself, as SpinBox1Change does. With this as the context object, the
        // connection ends with the window.
        connect(sender, signal, this,
                [this, handler] { guard_.Run([this, handler] { (this->*handler)(); }); });
    };
    bind(ToolBar1, &ToolBar::MouseDown, &TMidiTronkel::ToolBar1MouseDown);
    // The close button asks the window to close first, then runs its handler in full.
    connect(CloseButton1, &HudButton::clicked, this, [this] {
        // Two guarded runs instead of one, so that a failure coming out of close() cannot keep the
        // shutdown handler from running.
        guard_.Run([this] { close(); });
        guard_.Run([this] { CloseButton1Click(); });
    });
    bind(PayPal, &ImageView::Clicked, &TMidiTronkel::PayPalClick);
    bind(PayPal, &ImageView::Entered, &TMidiTronkel::PayPalMouseEnter);
    bind(PayPal, &ImageView::Left, &TMidiTronkel::PayPalMouseLeave);
    bind(CircleButton1, &HudButton::clicked, &TMidiTronkel::CircleButton1Click);
    bind(SpinBox1, &HudSpinBox::Changed, &TMidiTronkel::SpinBox1Change);
    // While the user types a tempo the chase leaves the keyboard in the BPM box; when they
    // leave it, the chase takes the keyboard back.
    grid_.SetKeyboardKeeper([this] { return SpinBox1->Editing(); });
    connect(SpinBox1, &HudSpinBox::EditingEnded, this,
            [this] { guard_.Run([this] { grid_.KeyboardReleased(); }); });
    bind(RoundButton1, &HudButton::clicked, &TMidiTronkel::RoundButton1Click);
    bind(RoundButton1, &HudButton::DoubleClicked, &TMidiTronkel::RoundButton1DblClick);
    bind(MidiDeviceComboBox, &HudComboBox::Changed, &TMidiTronkel::MidiDeviceComboBoxChange);
    bind(MidiDeviceComboBox, &HudComboBox::DropDown, &TMidiTronkel::MidiDeviceComboBoxDropDown);
    // A click is a press of Stop: two within half a second are a panic.
    bind(ButtonStop, &ImageView::Clicked, &TMidiTronkel::ButtonStopPressed);
    bind(ButtonPlay, &ImageView::Clicked, &TMidiTronkel::ButtonPlayClick);
    bind(MeasureSelectionComboBox, &HudComboBox::Changed,
         &TMidiTronkel::MeasureSelectionComboBoxChange);
    // The timers are not bound through bind because their slots guard themselves, with a different
    // report function for failures.
    connect(Timer1, &PreciseTimer::timeout, this, [this] { Tick(); });
    connect(SyncTimer, &PreciseTimer::timeout, this, [this] { SyncWake(); });
}

// Failures go to ReportFromTick instead of the guard's usual Report, since a tick recurs many
// times a second and one lasting fault would otherwise be reported as often.
void TMidiTronkel::Tick() {
    guard_.Run(
        [this] {
            // Passes the moment the tick was due, not the moment it ran: a tick due at 1000 that
            // wakes at 1004 is still played as the one for 1000, so lateness does not add up. If
            // this throws, the episode below is not ended.
            conductor_.Tick(Timer1->DueTime());
            // A tick that got through while no device fails ends the failing episode.
            if (services_.Devices == nullptr || !services_.Devices->Failing()) {
                errors_.EndEpisode();
            }
        },
        [this](const std::string& message) { errors_.ReportFromTick(message); });
}

// Reports failures as a tick does but never ends an episode; a wake-up that succeeds says nothing
// about whether the device works again.
void TMidiTronkel::SyncWake() {
    guard_.Run([this] { conductor_.Wake(); },
               [this](const std::string& message) { errors_.ReportFromTick(message); });
}

// Passes on the state the action has now instead of flipping one kept here, so the menu and the
// Conductor cannot drift apart.
void TMidiTronkel::SendMidiClockClick() {
    conductor_.SetSendClock(SendMidiClockAction->isChecked());
}

// The steps run in order under one guard, so a throw skips all that follow. A step that can fail
// therefore costs more the earlier it stands.
void TMidiTronkel::FormCreate() {
    move(kStartPosition, kStartPosition);
    RestoreWindowPosition();
    conductor_.RestoreSendClock();
    conductor_.RestoreExactLengths();
    conductor_.RestoreChannel();
    conductor_.RestoreTransposeFromInput();
    conductor_.StartTaps();
    // When the devices are to wait for a session, nothing is opened or listed here and the stored
    // device and input are left alone. RestoreChoices can take the stored device up later.
    if (!services_.DevicesAfterSession) {
        CreateMidiOut();
        // The list is filled before ChooseStoredDevice, which looks for the remembered port by
        // name among the devices.
        FillDeviceList();
        ChooseStoredDevice();
        RestoreInputChoices();
    }
    conductor_.Engine().StepPosition = 1;
    MeasureSelectionComboBox->AddItem(QStringLiteral("4/4"));
    MeasureSelectionComboBox->AddItem(QStringLiteral("3/4"));
    RedLED->hide();
    OffLED->hide();
    // Set directly to agree with "4/4", the first item added above, and before BuildStepGrid,
    // which is where the grid starts to use controlRec_.
    controlRec_.BeatsPerMeasure = 4;
    grid_.BuildStepGrid(*Root1, *RedLED, *OffLED);
    BindStepMenus();
    conductor_.StartTempo();
    conductor_.RestoreLeading();
    setWindowState(Qt::WindowNoState);
}

// Usable more than once: the fallback for each coordinate is where the window is now, which is 100
// during start-up and the current position on a later call.
void TMidiTronkel::RestoreWindowPosition() {
    // Nothing stored, or a read that fails, keeps the position the window has. A value of
    // kUnsetPosition means "never stored properly".
    int top = settings_.Integer(kSettingFormTop, y());
    int left = settings_.Integer(kSettingFormLeft, x());
    if (top == kUnsetPosition) {
        top = kUnsetReplacement;
    }
    if (left == kUnsetPosition) {
        left = kUnsetReplacement;
    }
    // A position no screen shows enough of (another monitor was unplugged, or the value was
    // edited by hand) would leave the frameless window where no one can take hold of it.
    QList<QRect> screens;
    // The available geometry leaves out task bars and docks, so a position hidden behind one does
    // not count as visible.
    for (const QScreen* screen : QGuiApplication::screens()) {
        screens.append(screen->availableGeometry());
    }
    // The tool bar in window coordinates, here (0, 0) with 1000 x 40. It is the part that matters
    // for reach because the frameless window can be dragged only by it, in ToolBar1MouseDown.
    const QRect bar(ToolBar1->mapTo(this, QPoint(0, 0)), ToolBar1->size());
    move(ReachableWindowPosition(QPoint(left, top), size(), bar, screens));
}

// Without a device set this and the other device steps do nothing, and the window still works as a
// view.
void TMidiTronkel::CreateMidiOut() {
    if (services_.Devices != nullptr) {
        services_.Devices->CreateMidiOut();
    }
}

void TMidiTronkel::FillDeviceList() {
    if (services_.Devices != nullptr) {
        // The adapter lives only for this call, so the device set must not keep a reference to it.
        // The handlers that need one each build their own.
        WindowDeviceBox box(*MidiDeviceComboBox, *ButtonPlay, *ButtonStop,
                            [this](const std::string& text) { ShowMessage(text); });
        services_.Devices->FillDeviceList(box);
    }
}

void TMidiTronkel::ChooseStoredDevice() {
    if (services_.Devices == nullptr) {
        return;
    }
    // A port that is gone, or nothing stored, leaves the choice on device 0.
    const std::optional<std::string> portName = settings_.Text(kSettingDeviceName);
    if (portName) {
        WindowDeviceBox box(*MidiDeviceComboBox, *ButtonPlay, *ButtonStop,
                            [this](const std::string& text) { ShowMessage(text); });
        services_.Devices->ChooseDevice(*portName, box);
    }
}

void TMidiTronkel::ShowMessage(const std::string& text) {
    if (services_.ShowMessage) {
        services_.ShowMessage(text);
    } else {
        ShowPlainMessage(this, text);
    }
}

// Hands the drag to the window system, standing in for the missing title bar. The handle is null
// until the window has a native window, and then a press does nothing.
void TMidiTronkel::ToolBar1MouseDown() {
    if (QWindow* handle = window()->windowHandle()) {
        handle->startSystemMove();
    }
}

void TMidiTronkel::CloseButton1Click() {
    EndProgram(ShutdownReport::MessageBox);
}

// The window is only one caller; shutdown_ does the work once. A second call, as after a click on
// the close button, therefore neither saves nor terminates again.
void TMidiTronkel::EndProgram(ShutdownReport report, bool terminate) {
    // x() and y() are the position Qt keeps from the window system's last word, read without
    // asking it.
    shutdown_.Run(QPoint(x(), y()), report, terminate);
}

void TMidiTronkel::closeEvent(QCloseEvent* event) {
    // Ending through the window manager must not leave notes hanging or forget the position.
    // The close button's own request to close lands here too; its handler then finds the
    // shutdown done.
    guard_.Run([this] { CloseButton1Click(); });
    // Reached even when the shutdown failed, because the guard has already caught and reported
    // that. The base class accepts the event, so a fault cannot keep the window open.
    QWidget::closeEvent(event);
}

// The service is optional, and calling an empty std::function throws, so the test turns a click
// without a service into no action.
void TMidiTronkel::PayPalClick() {
    if (services_.OpenDonationPage) {
        services_.OpenDonationPage();
    }
}

void TMidiTronkel::PayPalMouseEnter() {
    InnerGlowEffect1->setEnabled(true);
}

void TMidiTronkel::PayPalMouseLeave() {
    InnerGlowEffect1->setEnabled(false);
}

void TMidiTronkel::CircleButton1Click() {
    if (services_.ShowHelp) {
        services_.ShowHelp();
    }
}

void TMidiTronkel::SpinBox1Change() {
    conductor_.SetTempo(SpinBox1->Value());
}

// Nothing is timed here; the tap state belongs to the Conductor, and Taps() only hands it out.
void TMidiTronkel::RoundButton1Click() {
    conductor_.Tap();
}

void TMidiTronkel::RoundButton1DblClick() {
    conductor_.TapDoubleClick();
}

void TMidiTronkel::MidiDeviceComboBoxChange() {
    // Ended before Pick, so that a failure of the newly chosen device counts as a new episode and
    // not as more of the old device's.
    errors_.EndEpisode();
    if (services_.Devices != nullptr) {
        WindowDeviceBox box(*MidiDeviceComboBox, *ButtonPlay, *ButtonStop,
                            [this](const std::string& text) { ShowMessage(text); });
        services_.Devices->Pick(MidiDeviceComboBox->ItemIndex(), box);
    }
}

void TMidiTronkel::MidiDeviceComboBoxDropDown() {
    if (services_.Devices != nullptr) {
        WindowDeviceBox box(*MidiDeviceComboBox, *ButtonPlay, *ButtonStop,
                            [this](const std::string& text) { ShowMessage(text); });
        // Refreshed as the list opens, so that a device plugged in while the program runs can be
        // chosen without a restart.
        services_.Devices->RefreshDeviceList(box);
    }
}

// A plain stop. Clicks on the Stop picture go to ButtonStopPressed instead, so calls made here do
// not count towards a panic.
void TMidiTronkel::ButtonStopClick() {
    conductor_.Stop();
}

void TMidiTronkel::ButtonPlayClick() {
    conductor_.Play();
}

void TMidiTronkel::MeasureSelectionComboBoxChange() {
    // The grid must go first: it takes the choice from the box into controlRec_, which the next
    // line reads. In the other order, going from 4/4 to 3/4 would give the Conductor the old 4.
    grid_.MeasureSelectionComboBoxChange(*MeasureSelectionComboBox);
    conductor_.SetMeasure(controlRec_.BeatsPerMeasure);
}

// Ticks without a due time and without the guard, so an exception reaches the caller. Timer1
// itself is connected to Tick.
void TMidiTronkel::Timer1Timer() {
    conductor_.Tick();
}

void TMidiTronkel::ShowTempo(float bpm) {
    SpinBox1->SetValue(bpm);
}

// A typed tempo is shown in whole beats, while a tempo led from outside gets one decimal, so that
// 120.5 from a leader is not shown as a whole number.
void TMidiTronkel::ShowTempoTypable(bool typable) {
    SpinBox1->SetReadOnly(!typable);
    SpinBox1->SetDecimals(typable ? 0 : 1);
}

// Called by the Conductor when playing is asked for. Ending the episode lets a fault that is still
// there be reported anew for this attempt.
void TMidiTronkel::PlayAsked() {
    errors_.EndEpisode();
}

// Failures the Conductor catches itself join those caught by guard_ in the same errors_, so both
// follow the same rules for reporting.
void TMidiTronkel::Report(const std::string& message) {
    errors_.Report(message);
}

}  // namespace mt
