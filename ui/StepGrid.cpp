#include "ui/StepGrid.h"

#include <QApplication>
#include <QWidget>
#include <string>
#include <string_view>

#include "ui/Accessibility.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/ImageView.h"

namespace mt {
namespace {

// Left edges for step 0; each later column adds kPitch. Step 15's boxes start at 7 + 15 * 62 =
// 937, and with kBoxWidth 60 two pixels stay free between neighbouring columns.
constexpr int kFirstCheckBoxX = 23;
constexpr int kFirstLedX = 27;
constexpr int kFirstBoxX = 7;
constexpr int kBoxHeight = 22;

template <std::size_t N>
QStringList ItemsOf(const std::array<std::string_view, N>& items) {
    // The length is passed explicitly below because a string_view need not end in a zero byte.
    QStringList list;
    list.reserve(static_cast<qsizetype>(N));
    for (const std::string_view item : items) {
        list.append(QString::fromLatin1(item.data(), static_cast<qsizetype>(item.size())));
    }
    return list;
}

// The chosen item of a box filled with `items` (as ResetStepGrid fills them), read by its index
// so that a tick allocates nothing. A box holding other items is read by its text, into spare.
template <std::size_t N>
std::string_view ChoiceOf(const HudComboBox* box, const std::array<std::string_view, N>& items,
                          std::string& spare) {
    // The returned view points into items or into spare, so spare must live as long as the view is
    // used. An index outside the list, such as -1, gives an empty view.
    const int index = box->ItemIndex();
    if (box->count() == static_cast<int>(N)) {
        return index >= 0 && index < static_cast<int>(N) ? items[static_cast<std::size_t>(index)]
                                                         : std::string_view();
    }
    spare = box->SelectedText().toStdString();
    return spare;
}

}  // namespace

void StepGrid::BuildStepGrid(QWidget& root, const ImageView& redLed, const ImageView& offLed) {
    redLed_ = &redLed;
    offLed_ = &offLed;
    int checkBoxX = kFirstCheckBoxX;
    int ledX = kFirstLedX;
    int boxX = kFirstBoxX;
    for (int step = 0; step < kStepCount; ++step) {
        // They join root (and so the stacking order) as LED, check box, boxes, so the LED never
        // covers a check box. Each is made inside root: a box made outside gets a style change
        // when it joins, and Qt makes the box's drop-down list for that at once.
        auto* led = new ImageView(&root);
        auto* checkBox = new HudCheckBox(&root);
        std::array<HudComboBox*, 5> boxes{};
        for (auto& box : boxes) {
            box = new HudComboBox(&root);
        }
        record_.StepCheckBoxes[step] = checkBox;
        record_.StepLeds[step] = led;
        record_.LetterBoxes[step] = boxes[0];
        record_.OctaveBoxes[step] = boxes[1];
        record_.AccidentalBoxes[step] = boxes[2];
        record_.VelocityBoxes[step] = boxes[3];
        record_.DurationBoxes[step] = boxes[4];

        const QString column = QString::number(step);
        checkBox->setObjectName(QStringLiteral("StepCheckBox") + column);
        led->setObjectName(QStringLiteral("StepLed") + column);
        boxes[0]->setObjectName(QStringLiteral("LetterBox") + column);
        boxes[1]->setObjectName(QStringLiteral("OctaveBox") + column);
        boxes[2]->setObjectName(QStringLiteral("AccidentalBox") + column);
        boxes[3]->setObjectName(QStringLiteral("VelocityBox") + column);
        boxes[4]->setObjectName(QStringLiteral("DurationBox") + column);

        // Both lie on root's plain background only (the LED above the check boxes, each box's
        // caption space over nothing the box beneath draws): the chase then repaints the two
        // LEDs and two glows of a tick alone, not root's background and its hundred controls.
        const QColor backdrop = root.palette().color(root.backgroundRole());
        led->SetBackdrop(backdrop);
        checkBox->SetBackdrop(backdrop);
        led->SetPicture(offLed.Picture());
        led->setGeometry(ledX, kLedY, offLed.width(), offLed.height());
        led->show();

        checkBox->setGeometry(checkBoxX, kCheckBoxY, 120, 19);
        checkBox->show();

        for (std::size_t kind = 0; kind < boxes.size(); ++kind) {
            boxes[kind]->setGeometry(boxX, kBoxY[kind], kBoxWidth, kBoxHeight);
            boxes[kind]->show();
        }

        checkBoxX += kPitch;
        ledX += kPitch;
        boxX += kPitch;
    }
    BuildStepMarks();
    ResetStepGrid();
}

void StepGrid::ResetStepGrid() {
    // The lists are converted once, ahead of the loop, and then reused for each column.
    const QStringList letters = ItemsOf(kLetterItems);
    const QStringList octaves = ItemsOf(kOctaveItems);
    const QStringList accidentals = ItemsOf(kAccidentalItems);
    const QStringList velocities = ItemsOf(kVelocityItems);
    const QStringList durations = ItemsOf(kDurationItems);
    for (int step = 0; step < kStepCount; ++step) {
        record_.StepCheckBoxes[step]->setChecked(false);
        record_.StepLeds[step]->SetPicture(offLed_->Picture());
        // Items go in before the start index is set, since the index refers to a place in that
        // list.
        record_.LetterBoxes[step]->AddItems(letters);
        record_.LetterBoxes[step]->SetItemIndex(kLetterStartItem);
        record_.OctaveBoxes[step]->AddItems(octaves);
        record_.OctaveBoxes[step]->SetItemIndex(kOctaveStartItem);
        record_.AccidentalBoxes[step]->AddItems(accidentals);
        record_.AccidentalBoxes[step]->SetItemIndex(kAccidentalStartItem);
        record_.VelocityBoxes[step]->AddItems(velocities);
        record_.VelocityBoxes[step]->SetItemIndex(kVelocityStartItem);
        record_.DurationBoxes[step]->AddItems(durations);
        record_.DurationBoxes[step]->SetItemIndex(kDurationStartItem);
    }
}

void StepGrid::MeasureSelectionComboBoxChange(const HudComboBox& measureBox) {
    // The beat count is stored before the Built() check, so the engine gets the chosen measure
    // even when there are no columns to show or hide. Only the exact text "4/4" gives 4; "3/4" or
    // an empty selection gives 3.
    record_.BeatsPerMeasure = measureBox.SelectedText() == QStringLiteral("4/4") ? 4 : 3;
    const bool show = record_.BeatsPerMeasure != 3;
    if (!Built()) {
        return;
    }
    for (int step = kFirstHiddenStep; step < kStepCount; ++step) {
        const std::array<QWidget*, 7> column = {
            record_.StepCheckBoxes[step],  record_.StepLeds[step],
            record_.LetterBoxes[step],     record_.OctaveBoxes[step],
            record_.AccidentalBoxes[step], record_.VelocityBoxes[step],
            record_.DurationBoxes[step]};
        for (QWidget* control : column) {
            control->setVisible(show);
        }
    }
}

std::array<StepSettings, kStepCount> StepGrid::Snapshot() const {
    std::array<StepSettings, kStepCount> steps{};
    if (!Built()) {
        return steps;
    }
    for (int step = 0; step < kStepCount; ++step) {
        StepSettings& s = steps[step];
        s.Plays = record_.StepCheckBoxes[step]->isChecked();
        s.NoteLetter = record_.LetterBoxes[step]->ItemIndex();
        s.Octave = record_.OctaveBoxes[step]->ItemIndex();
        s.Accidental = record_.AccidentalBoxes[step]->ItemIndex();
        s.Velocity = record_.VelocityBoxes[step]->ItemIndex();
        s.Duration = record_.DurationBoxes[step]->ItemIndex();
        s.Probability = probability_[step];
        s.Ratchet = ratchet_[step];
    }
    return steps;
}

void StepGrid::Apply(const std::array<StepSettings, kStepCount>& steps) {
    if (!Built()) {
        return;
    }
    for (int step = 0; step < kStepCount; ++step) {
        const StepSettings& s = steps[step];
        record_.StepCheckBoxes[step]->setChecked(s.Plays);
        record_.LetterBoxes[step]->SetItemIndex(s.NoteLetter);
        record_.OctaveBoxes[step]->SetItemIndex(s.Octave);
        record_.AccidentalBoxes[step]->SetItemIndex(s.Accidental);
        record_.VelocityBoxes[step]->SetItemIndex(s.Velocity);
        record_.DurationBoxes[step]->SetItemIndex(s.Duration);
        SetStepGroove(step, s.Probability, s.Ratchet);
    }
}

// Until BuildStepGrid has run (a start-up cut short by an error) there are no controls: no step
// plays and nothing is shown, so a Play click cannot reach a missing control.
bool StepGrid::Plays(int step) const {
    return Built() && record_.StepCheckBoxes[step]->isChecked();
}

// There is no Built() check here or in the two methods below, so ask only once the grid is built;
// Plays answers false until then.
std::uint8_t StepGrid::NoteNumber(int step) const {
    // Two separate spares, because both views are in use during the one call and a shared string
    // would let the second choice overwrite the first.
    std::string letter;
    std::string octave;
    return NoteNumberOf(ChoiceOf(record_.LetterBoxes[step], kLetterItems, letter),
                        ChoiceOf(record_.OctaveBoxes[step], kOctaveItems, octave),
                        record_.AccidentalBoxes[step]->ItemIndex());
}

int StepGrid::VelocityValue(int step) const {
    // Must stay a named local: the view passed to VelocityOf may point into it.
    std::string spare;
    return VelocityOf(ChoiceOf(record_.VelocityBoxes[step], kVelocityItems, spare));
}

std::int64_t StepGrid::DurationValue(int step) const {
    std::string spare;
    return DurationOf(ChoiceOf(record_.DurationBoxes[step], kDurationItems, spare));
}

void StepGrid::SetStepLed(int step, bool lit) {
    // The templates are held by QPointer, which turns null when the widget is destroyed; the LED
    // then keeps its present picture.
    const ImageView* source = lit ? redLed_.data() : offLed_.data();
    if (Built() && source != nullptr) {
        record_.StepLeds[step]->SetPicture(source->Picture());
    }
}

void StepGrid::FocusStep(int step) {
    if (!Built()) {
        return;
    }
    HudCheckBox* box = record_.StepCheckBoxes[step];
    // The function is tested before it is called, because calling an empty std::function throws.
    if (keepsKeyboard_ && keepsKeyboard_()) {
        // The widget holding the focus now is remembered as keeper, so that KeyboardReleased can
        // tell whether the user has moved on since.
        MarkWithoutFocus(box, box->window()->focusWidget());
        return;
    }
    // Clears a mark left on an earlier step; otherwise that check box would go on glowing beside
    // the newly focused one.
    MarkWithoutFocus(nullptr, nullptr);
    FocusCheckBox(box);
}

void StepGrid::FocusCheckBox(HudCheckBox* box) {
    QWidget* top = box->window();
    QWidget* before = top->focusWidget();
    if (before == box) {
        chased_ = box;
        return;
    }
    {
        const QuietFocusMove quiet;
        box->setFocus(Qt::OtherFocusReason);
    }
    chased_ = box;
    // Without an active window Qt sends no focus events, so the glow is redrawn here.
    if (auto* beforeBox = qobject_cast<HudCheckBox*>(before)) {
        beforeBox->UpdateGlow();
    } else if (before != nullptr) {
        before->update();
    }
    box->UpdateGlow();
}

void StepGrid::MarkWithoutFocus(HudCheckBox* box, QWidget* keeper) {
    // Moving the mark from step 4 to step 5 darkens 4 first; marking the same box again leaves its
    // glow on and only renews the keeper.
    if (marked_ != box && marked_ != nullptr) {
        marked_->SetGlow(false);
    }
    marked_ = box;
    keeper_ = keeper;
    if (box != nullptr) {
        box->SetGlow(true);
    }
}

bool StepGrid::ChaseFocused(const QWidget* widget) const {
    return widget != nullptr && widget == chased_.data();
}

void StepGrid::FocusMoved(const QWidget* now) {
    // A menu or list that pops up and goes gives the keyboard back where it was, and the window
    // losing the keyboard moves nothing in it.
    if (chased_ != nullptr && now != nullptr && now != chased_.data() &&
        now->window() == chased_->window()) {
        chased_.clear();
    }
}

void StepGrid::SetKeyboardKeeper(std::function<bool()> keepsKeyboard) {
    keepsKeyboard_ = std::move(keepsKeyboard);
}

void StepGrid::KeyboardReleased() {
    // Both pointers are copied first, since MarkWithoutFocus(nullptr, nullptr) clears the members
    // they come from.
    HudCheckBox* box = marked_;
    QWidget* keeper = keeper_;
    MarkWithoutFocus(nullptr, nullptr);
    // With step 5 marked while a text field kept the focus, step 5 is focused only if that field
    // is still the window's focus widget. With no mark, or with the keeper destroyed, nothing
    // moves.
    if (box != nullptr && keeper != nullptr && box->window()->focusWidget() == keeper) {
        FocusCheckBox(box);
    }
}

}  // namespace mt
