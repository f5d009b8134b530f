// Renders the help picture from the program's own main window, so the picture always shows the
// window as it currently looks: the window with only its first step column, captions pointing at
// every control, and the note on how to leave the help.
//
// Usage: make_help_picture OUTPUT.png

#include <QApplication>
#include <QImage>
#include <QSignalBlocker>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "sequencer/StepPattern.h"
#include "tools/pictures/HelpPicture.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudLook.h"
#include "ui/controls/HudSpinBox.h"
#include "ui/controls/ImageView.h"

namespace {

using mt::HelpCaption;

// The picture needs no sound.
class SilentSender : public mt::MidiSender {
  public:
    mt::MidiDeviceId ChosenDevice() const override { return mt::kNoDevice; }
    void Send(mt::MidiDeviceId, std::uint8_t, std::uint8_t, std::uint8_t, mt::DueTime) override {}
};

// The control's rectangle in the window's coordinates.
QRectF Where(const QWidget& control) {
    return QRectF(control.mapTo(control.window(), QPoint(0, 0)), QSizeF(control.size()));
}

QPointF RightMiddle(const QRectF& r) {
    return {r.right() + 1.0, r.center().y()};
}
QPointF TopAt(const QRectF& r, double share) {
    return {r.left() + r.width() * share, r.top()};
}
QPointF BottomAt(const QRectF& r, double share) {
    return {r.left() + r.width() * share, r.bottom() + 1.0};
}

std::vector<HelpCaption> Captions(mt::TMidiTronkel& window) {
    mt::ControlRec& controls = window.Controls();
    const QRectF led = Where(*controls.StepLeds[0]);
    const QRectF checkBox = Where(*controls.StepCheckBoxes[0]);
    // The square sits at the left end of the check box's area.
    const QPointF checkSquare(checkBox.left() + checkBox.height() - 2.0, checkBox.center().y());

    // The step column's captions stand in a row to its right, each level with its control.
    const double columnText = 96.0;
    const auto boxCaption = [&](const QString& text, const mt::HudComboBox* box) {
        const QRectF r = Where(*box);
        return HelpCaption{text, {columnText, r.center().y() - 9.0}, RightMiddle(r)};
    };

    const QRectF spinBox = Where(*window.SpinBox1);
    const QRectF tap = Where(*window.RoundButton1);
    const QRectF measure = Where(*window.MeasureSelectionComboBox);
    const QRectF device = Where(*window.MidiDeviceComboBox);
    const QRectF donate = Where(*window.PayPal);
    const QRectF help = Where(*window.CircleButton1);
    const QRectF close = Where(*window.CloseButton1);

    return {
        {QStringLiteral("LED: lights up while its step plays"),
         {columnText, led.top() - 7.0},
         RightMiddle(led)},
        {QStringLiteral("tick to play the note"),
         {columnText + 60.0, checkBox.top() + 4.0},
         checkSquare},
        boxCaption(QStringLiteral("note"), controls.LetterBoxes[0]),
        boxCaption(QStringLiteral("octave"), controls.OctaveBoxes[0]),
        boxCaption(QStringLiteral("sharp, flat or none"), controls.AccidentalBoxes[0]),
        boxCaption(QStringLiteral("velocity"), controls.VelocityBoxes[0]),
        boxCaption(QStringLiteral("duration (ms)"), controls.DurationBoxes[0]),
        {QStringLiteral("tempo in BPM"),
         {spinBox.left() + 148.0, spinBox.top() - 66.0},
         TopAt(spinBox, 0.8)},
        {QStringLiteral("tap in time to set the tempo"),
         {tap.left() + 100.0, tap.top() - 44.0},
         TopAt(tap, 0.6)},
        {QStringLiteral("measure: 4/4 or 3/4"),
         {measure.left() + 78.0, measure.top() - 22.0},
         TopAt(measure, 0.6)},
        {QStringLiteral("the MIDI device to play on"),
         {device.right() + 24.0, device.top() + 2.0},
         RightMiddle(device)},
        {QStringLiteral("donate"),
         {donate.left() - 70.0, donate.bottom() + 22.0},
         BottomAt(donate, 0.35)},
        {QStringLiteral("this help"),
         {help.left() - 62.0, help.bottom() + 36.0},
         BottomAt(help, 0.5)},
        {QStringLiteral("exit"), {close.left() - 4.0, close.bottom() + 62.0}, BottomAt(close, 0.5)},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    mt::hud::InstallHudLook(application);

    SilentSender sender;
    mt::SteadyTickClock clock;
    mt::TMidiTronkel window(
        mt::WindowServices{sender, clock, [](const std::string&) {}, {}, {}, [] {}});
    window.Timer1->stop();
    for (int step = 1; step < mt::kStepCount; ++step) {
        const mt::ControlRec& c = window.Controls();
        for (QWidget* control : std::initializer_list<QWidget*>{
                 c.StepCheckBoxes[step], c.StepLeds[step], c.LetterBoxes[step], c.OctaveBoxes[step],
                 c.AccidentalBoxes[step], c.VelocityBoxes[step], c.DurationBoxes[step]}) {
            control->hide();
        }
    }
    // As on a machine with a device, whatever the machine building the picture has.
    window.ButtonPlay->show();
    window.ButtonStop->show();
    {
        const QSignalBlocker quiet(window.MidiDeviceComboBox);
        window.MidiDeviceComboBox->SetItems({QStringLiteral("Built-in GM synth")});
        window.MidiDeviceComboBox->SetItemIndex(0);
    }
    window.show();
    QApplication::processEvents();
    // No text cursor or focus glow in the picture.
    if (QWidget* focused = window.focusWidget()) {
        focused->clearFocus();
    }

    const QImage rendering = window.grab().toImage();
    const mt::HelpPicture picture(Captions(window),
                                  {QStringLiteral("You have clicked the help button."),
                                   QStringLiteral("Click anywhere to leave the help.")},
                                  QPointF(window.width() * 0.58, window.height() * 0.44));
    if (!picture.Draw(rendering).save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
