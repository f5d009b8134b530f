#pragma once

#include <QPointer>
#include <functional>

#include "sequencer/StepPattern.h"
#include "ui/ControlRec.h"

class QLabel;
class QWidget;

namespace mt {

class HudCheckBox;
class HudComboBox;
class ImageView;

// The sixteen step columns: their controls, and the pattern operations the engine plays
// through, read from those controls at the moment a step plays.
class StepGrid : public PatternAccess {
  public:
    static constexpr int kPitch = 62;
    static constexpr int kLedY = 50;
    static constexpr int kCheckBoxY = 63;
    static constexpr std::array<int, 5> kBoxY = {85, 110, 135, 160, 185};
    static constexpr int kBoxWidth = 60;
    static constexpr int kFirstHiddenStep = 12;

    explicit StepGrid(ControlRec& record) : record_(record) {}

    // Creates the 112 controls on root, column after column; each control is stacked over
    // those created before it. The LEDs take their pictures and size from the two templates.
    void BuildStepGrid(QWidget& root, const ImageView& redLed, const ImageView& offLed);
    // Fills the lists and selects the start items. Runs once, on the freshly built boxes.
    void ResetStepGrid();
    // "4/4" gives 4 and shows every column; anything else gives 3 and hides columns 12 to 15,
    // whose ticks, choices and LEDs stay as they are.
    void MeasureSelectionComboBoxChange(const HudComboBox& measureBox);

    bool Built() const { return record_.StepCheckBoxes[0] != nullptr; }

    // Every step's tick and chosen items as the controls hold them now (LedLit is false), so
    // that a pattern file never reaches into the controls.
    std::array<StepSettings, kStepCount> Snapshot() const;
    // Ticks the boxes and chooses the items as given, as program changes (no box raises its
    // handler); the LEDs stay as they are. The next playing tick plays what was applied.
    void Apply(const std::array<StepSettings, kStepCount>& steps);

    bool Plays(int step) const override;
    std::uint8_t NoteNumber(int step) const override;
    int VelocityValue(int step) const override;
    std::int64_t DurationValue(int step) const override;
    void SetStepLed(int step, bool lit) override;
    // Gives the step's check box the keyboard focus, which makes it glow; but while
    // keepsKeyboard (SetKeyboardKeeper) says the user is typing elsewhere, the focus stays
    // there and the check box glows without it.
    void FocusStep(int step) override;
    std::uint8_t BeatsPerMeasure() const override { return record_.BeatsPerMeasure; }
    int ProbabilityItem(int step) const override { return probability_.at(step); }
    int RatchetCount(int step) const override { return ratchet_.at(step); }
    int SwingItem() const override { return swing_; }

    // The groove the step menu and the swing menu choose. A step with one shows a mark beside
    // its check box ("50%", "x2"), and its check box's screen-reader name says it ("Step 3,
    // 50 %, ratchet 2").
    void SetStepGroove(int step, int probabilityItem, int ratchet);
    void SetSwing(int item) { swing_ = item; }

    // Asked at every FocusStep; without one the focus always follows the chase.
    void SetKeyboardKeeper(std::function<bool()> keepsKeyboard);
    // The keeper let go. If the focus is still where it was kept (the user ended the typing
    // with Return or Escape, or clicked something that takes no focus), the step the chase is on
    // takes it, as the chase would have given it; if the user put it elsewhere, it stays there.
    void KeyboardReleased();
    // Whether widget has the focus the chase gave it, the keyboard not having moved it since.
    bool ChaseFocused(const QWidget* widget) const;
    // The focus went to now: the chase's focus is the chase's no more once the keyboard moved
    // to another control of the window.
    void FocusMoved(const QWidget* now);

  private:
    void FocusCheckBox(HudCheckBox* box);
    void BuildStepMarks();
    void ShowStepMark(int step);
    // box glows as the step being played while keeper holds the focus; null clears it.
    void MarkWithoutFocus(HudCheckBox* box, QWidget* keeper);

    ControlRec& record_;
    std::function<bool()> keepsKeyboard_;
    QPointer<HudCheckBox> marked_;
    // The check box the chase last gave the focus.
    QPointer<QWidget> chased_;
    QPointer<QWidget> keeper_;
    QPointer<const ImageView> redLed_;
    QPointer<const ImageView> offLed_;
    std::array<int, kStepCount> probability_{};
    std::array<int, kStepCount> ratchet_ = MakeRatchets();
    int swing_ = 0;
    std::array<QPointer<QLabel>, kStepCount> marks_{};

    static std::array<int, kStepCount> MakeRatchets() {
        std::array<int, kStepCount> ratchets{};
        ratchets.fill(1);
        return ratchets;
    }
};

}  // namespace mt
