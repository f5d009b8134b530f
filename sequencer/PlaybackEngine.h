#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sequencer/MidiSender.h"
#include "sequencer/StepPattern.h"
#include "sequencer/TickClock.h"

namespace mt {

inline constexpr std::uint8_t kNoteOnStatus = 0x90;
inline constexpr std::uint8_t kNoteOffStatus = 0x80;
inline constexpr std::uint8_t kNoteOffVelocity = 127;
inline constexpr const char* kPlayStatePlay = "Play";
inline constexpr const char* kPlayStateStop = "Stop";

// The note a step last started.
struct StepVoice {
    std::uint8_t Note = 0;
    std::int64_t LengthMs = 0;
    bool Sounding = false;
    std::int64_t StartTick = 0;
};

// The transport and the tick. Runs on the GUI thread; a tick allocates nothing and does no I/O
// besides its sends.
class PlaybackEngine {
  public:
    // deviceIndex is read at every send, so a device change takes effect at once.
    PlaybackEngine(PatternAccess& pattern, MidiSender& sender, const std::int32_t& deviceIndex,
                   TickTimer& timer, TickClock& clock);

    // Only exactly "Play" makes a tick play.
    std::string PlayState;
    std::int32_t StepPosition = 0;
    std::array<StepVoice, kStepCount> StepVoices{};

    // One tick. A failing send ends it where it failed and leaves what it did so far; the
    // position is then not advanced.
    void Timer1Timer();
    void ButtonPlayClick();
    void ButtonStopClick();
    // Ends every sounding note in step order, darkens all sixteen LEDs, position back to 0.
    void AllNotesOff();

  private:
    PatternAccess& pattern_;
    MidiSender& sender_;
    const std::int32_t& deviceIndex_;
    TickTimer& timer_;
    TickClock& clock_;
};

}  // namespace mt
