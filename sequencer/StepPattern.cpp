#include "sequencer/StepPattern.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>

namespace mt {
namespace {

// Standard decimal conversion of a list item; every item of the lists is a valid number, so a
// failure here means a caller passed text that no list offers.
std::int64_t ToInteger(std::string_view text) {
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) {
        throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
    }
    return value;
}

int LetterBase(char letter) {
    // Within one octave number the letters rise A, B, C, ... G: A and B sit below C.
    switch (letter) {
        case 'A':
            return 9;
        case 'B':
            return 11;
        case 'C':
            return 12;
        case 'D':
            return 14;
        case 'E':
            return 16;
        case 'F':
            return 17;
        case 'G':
            return 19;
        default:
            return -1;
    }
}

}  // namespace

std::uint8_t NoteNumberOf(std::string_view letter, std::string_view octave, int accidentalItem) {
    const int base = letter.empty() ? -1 : LetterBase(letter.front());
    if (base < 0) {
        return 0;
    }
    std::int64_t note = base + 12 * ToInteger(octave);
    if (accidentalItem == 1) {
        note += 1;
    } else if (accidentalItem == 2) {
        note -= 1;
    }
    return static_cast<std::uint8_t>(note & 0xFF);
}

int VelocityOf(std::string_view velocity) {
    return static_cast<int>(std::min<std::int64_t>(ToInteger(velocity), 127));
}

std::int64_t DurationOf(std::string_view duration) {
    return ToInteger(duration);
}

bool StepPattern::Plays(int step) const {
    return Steps.at(step).Plays;
}

std::uint8_t StepPattern::NoteNumber(int step) const {
    const StepSettings& s = Steps.at(step);
    return NoteNumberOf(kLetterItems.at(s.NoteLetter), kOctaveItems.at(s.Octave), s.Accidental);
}

int StepPattern::VelocityValue(int step) const {
    return VelocityOf(kVelocityItems.at(Steps.at(step).Velocity));
}

std::int64_t StepPattern::DurationValue(int step) const {
    return DurationOf(kDurationItems.at(Steps.at(step).Duration));
}

void StepPattern::SetStepLed(int step, bool lit) {
    Steps.at(step).LedLit = lit;
}

void StepPattern::FocusStep(int step) {
    FocusedStep = step;
}

std::uint8_t StepPattern::BeatsPerMeasure() const {
    return Measure;
}

std::int64_t StepsSounding(std::int64_t durationMs, std::uint32_t intervalMs) {
    if (intervalMs == 0) {
        return 1;
    }
    return durationMs / static_cast<std::int64_t>(intervalMs) + 1;
}

}  // namespace mt
