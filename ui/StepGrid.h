#pragma once

#include <QPointer>

#include "sequencer/StepPattern.h"
#include "ui/ControlRec.h"

class QWidget;

namespace mt {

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
    void FocusStep(int step) override;
    std::uint8_t BeatsPerMeasure() const override { return record_.BeatsPerMeasure; }

  private:
    ControlRec& record_;
    QPointer<const ImageView> redLed_;
    QPointer<const ImageView> offLed_;
};

}  // namespace mt
