#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sequencer/StepPattern.h"

namespace mt {

class HudCheckBox;
class HudComboBox;
class ImageView;

// The program-wide record of the transport and the step grid's controls. The transport state
// is the engine's own (the tick changes it), so the record refers to it rather than copying it.
// The controls belong to the window's scene root; the record only points at them.
struct ControlRec {
    ControlRec(std::string& playState, std::int32_t& stepPosition)
        : PlayState(playState), StepPosition(stepPosition) {}

    std::string& PlayState;
    std::int32_t& StepPosition;
    std::uint8_t BeatsPerMeasure = 4;
    std::array<HudCheckBox*, kStepCount> StepCheckBoxes{};
    std::array<ImageView*, kStepCount> StepLeds{};
    std::array<HudComboBox*, kStepCount> LetterBoxes{};
    std::array<HudComboBox*, kStepCount> OctaveBoxes{};
    std::array<HudComboBox*, kStepCount> AccidentalBoxes{};
    std::array<HudComboBox*, kStepCount> VelocityBoxes{};
    std::array<HudComboBox*, kStepCount> DurationBoxes{};
};

}  // namespace mt
