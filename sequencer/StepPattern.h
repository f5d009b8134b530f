#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace mt {

inline constexpr int kStepCount = 16;

// The five choice lists of a step, in the order the choice boxes show them. The velocity and
// duration lists open with their start value ahead of the ascending run, so "64" and "400" each
// appear twice; either copy means the same value.
inline constexpr std::array<std::string_view, 7> kLetterItems = {"C", "D", "E", "F", "G", "A", "B"};
inline constexpr std::array<std::string_view, 10> kOctaveItems = {"0", "1", "2", "3", "4",
                                                                  "5", "6", "7", "8", "9"};
inline constexpr std::array<std::string_view, 3> kAccidentalItems = {"-", "#", "b"};
inline constexpr std::array<std::string_view, 11> kVelocityItems = {
    "64", "4", "8", "16", "32", "48", "64", "80", "96", "112", "128"};
inline constexpr std::array<std::string_view, 23> kDurationItems = {
    "400", "50",  "100", "150", "200", "250", "300", "350", "400",  "450",  "500", "550",
    "600", "650", "700", "750", "800", "850", "900", "950", "1000", "2000", "5000"};

// The groove: a step's chance of playing and the times its note sounds within the step, and the
// pattern's swing, the share of each pair of sixteenths after which its second one starts. The
// first item of each is the straight pattern.
inline constexpr std::array<std::string_view, 4> kProbabilityItems = {"100 %", "75 %", "50 %",
                                                                      "25 %"};
inline constexpr std::array<int, 4> kProbabilityPercents = {100, 75, 50, 25};
inline constexpr std::array<std::string_view, 4> kRatchetItems = {"1", "2", "3", "4"};
inline constexpr int kMaxRatchet = 4;
inline constexpr std::array<std::string_view, 7> kSwingItems = {"Off",  "54 %", "58 %", "62 %",
                                                                "66 %", "71 %", "75 %"};
inline constexpr std::array<int, 7> kSwingPercents = {50, 54, 58, 62, 66, 71, 75};

inline constexpr int kLetterStartItem = 0;
inline constexpr int kOctaveStartItem = 4;
inline constexpr int kAccidentalStartItem = 0;
inline constexpr int kVelocityStartItem = 0;
inline constexpr int kDurationStartItem = 0;

// The note rule on the chosen texts. The accidental acts by its position in its list (1 sharpens,
// 2 flattens), not by its text. The result is one byte; a letter that is not "A" to "G" gives 0.
std::uint8_t NoteNumberOf(std::string_view letter, std::string_view octave, int accidentalItem);
// The velocity item's number, at most 127.
int VelocityOf(std::string_view velocity);
// The duration item's number of milliseconds.
std::int64_t DurationOf(std::string_view duration);

// How long a played note sounds. AtTicks: it ends at the first tick at which more than its
// duration has passed since it started, so it lasts whole steps. Exact: it ends its duration after
// it started. Either way a note of the same pitch, and its own step played again, end it first.
enum class NoteLengths { AtTicks, Exact };
// Under AtTicks, the steps of intervalMs a note of durationMs sounds.
std::int64_t StepsSounding(std::int64_t durationMs, std::uint32_t intervalMs);

// What the playback engine sees of the pattern. The step grid implements it on its controls;
// StepPattern implements it on plain storage. Step indexes are 0 to 15.
class PatternAccess {
  public:
    virtual ~PatternAccess() = default;

    virtual bool Plays(int step) const = 0;
    virtual std::uint8_t NoteNumber(int step) const = 0;
    virtual int VelocityValue(int step) const = 0;
    virtual std::int64_t DurationValue(int step) const = 0;
    virtual void SetStepLed(int step, bool lit) = 0;
    // Gives the step's check box the keyboard focus; a pattern without a window does nothing.
    virtual void FocusStep(int step) = 0;
    // 4 for 4/4 (sixteen steps); any other value means 3/4 (steps 0 to 11).
    virtual std::uint8_t BeatsPerMeasure() const = 0;
    // The groove, each a position in its list (kProbabilityItems, kSwingItems) or the ratchet's
    // count, 1 to 4; a pattern without one plays straight.
    virtual int ProbabilityItem(int step) const {
        (void)step;
        return 0;
    }
    virtual int RatchetCount(int step) const {
        (void)step;
        return 1;
    }
    virtual int SwingItem() const { return 0; }
};

// One step's settings; each choice is the position of the chosen item in its list.
struct StepSettings {
    bool Plays = false;
    int NoteLetter = kLetterStartItem;
    int Octave = kOctaveStartItem;
    int Accidental = kAccidentalStartItem;
    int Velocity = kVelocityStartItem;
    int Duration = kDurationStartItem;
    bool LedLit = false;
    // The step's chance of playing (in kProbabilityItems) and its notes within the step (1 to 4).
    int Probability = 0;
    int Ratchet = 1;
};

// The pattern on plain storage, for running the engine without a window.
class StepPattern : public PatternAccess {
  public:
    std::array<StepSettings, kStepCount> Steps{};
    std::uint8_t Measure = 4;
    // In kSwingItems.
    int Swing = 0;

    bool Plays(int step) const override;
    std::uint8_t NoteNumber(int step) const override;
    int VelocityValue(int step) const override;
    std::int64_t DurationValue(int step) const override;
    void SetStepLed(int step, bool lit) override;
    void FocusStep(int step) override;
    std::uint8_t BeatsPerMeasure() const override;
    int ProbabilityItem(int step) const override { return Steps.at(step).Probability; }
    int RatchetCount(int step) const override { return Steps.at(step).Ratchet; }
    int SwingItem() const override { return Swing; }

    // The step most recently focused, -1 before any.
    int FocusedStep = -1;
};

}  // namespace mt
