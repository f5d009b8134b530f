#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "sequencer/MidiInputMessage.h"
#include "sequencer/MidiSender.h"
#include "sequencer/PlaybackEngine.h"
#include "sequencer/StepPattern.h"
#include "sequencer/Tempo.h"

namespace mt {

inline constexpr std::uint8_t kClockContinueStatus = 0xFB;
inline constexpr std::uint8_t kSongPositionStatus = 0xF2;

// The program playing to an external MIDI clock (a drum machine's, another program's). Start
// (FA) starts from step 1 at the next Timing Clock (F8); Continue (FB) goes on from where Song
// Position Pointer (F2, in sixteenths) put it, or from where it stopped; Stop (FC) stops, every
// note ended. Every sixth F8 from there is a step, 16 in 4/4 and 12 in 3/4: its notes are due at
// the time that F8 arrived, so they follow the clock one output latency behind it, however late
// the program reads them. On a JACK server the step lies on a line of frames of its own whose
// step 0 is the frame that F8 arrived on plus the output's latency (GridStep::StartFrame): the
// JACK output puts the notes there to the frame, whatever the arrival times say.
//
// The tempo is the clock's over its last beat (24 pulses; counted in frames where the pulses
// came with frames). The BPM box shows it to 0.1 BPM: averaged over every pulse since the clock
// last changed tempo, so that a clock whose pulses jitter, each on its own or wandering over many
// beats, reads steadier the longer it keeps its tempo; a change shows within two beats, through
// the least-squares line of the last two beats' pulses (the average begins again when that line
// has stood beyond the clock's own jitter for half a beat). The steps stay on the pulses
// themselves. A clock that stops arriving while it runs
// (no F8 for two beats at its last tempo, or at the slowest tempo before one is known) stops
// playing as Stop does.
//
// The window's Stop stops playing here until the clock's next Start or Continue (the clock
// leads: nothing is sent to it); the window's Play joins a running clock at its next step. The
// position goes on counting the clock meanwhile, so playing joins where the clock is.
//
// GUI thread only; failures are the engine's exceptions (what was done stays).
class ClockFollower {
  public:
    ClockFollower(PlaybackEngine& engine, PatternAccess& pattern, BpmBox& box);

    // On: follows from now on, stopped until the clock starts. Off: playing by the clock stops.
    void SetEnabled(bool on);
    bool Enabled() const { return enabled_; }
    // Playing by the clock now.
    bool Playing() const { return playing_; }
    // The clock runs (between Start or Continue and Stop, or until it stopped arriving).
    bool ClockRunning() const { return running_; }

    // Where messages come with frames: the JACK output's frame clock; nothing: none known.
    void SetFrameClock(std::optional<FrameClock> frames) { frames_ = frames; }

    // A message from the input, in the order they arrived; others than the clock's are ignored.
    // Throws what the engine throws.
    void Receive(const MidiInputMessage& message);
    // A wake-up: a clock that stopped arriving stops playing.
    void Poll(DueTime now);
    // When Poll wants to run next: where a running clock would have stopped arriving.
    std::optional<DueTime> NextWake() const;

    // The clock's tempo over its last beat, in beats per minute; 0 before two pulses.
    double Tempo() const { return tempo_; }
    // The tempo shown: the long average or the two-beat line (see above); 0 before two pulses.
    double ShownTempo() const { return shown_; }
    // The song position: the pulse (six a sixteenth since the song's start) the next F8 is.
    std::int64_t Position() const { return nextPulse_; }

    // The window's Play and Stop (see above).
    void Play();
    void Stop();

  private:
    void Pulse(const MidiInputMessage& message);
    void StartRunning();
    // Playing stops, every note ended; at: where the Stop message lies (nothing: now).
    void StopPlaying(const GridStep* at);
    // The clock stopped arriving: it stopped.
    void Stalled();
    void Measure(const MidiInputMessage& message);
    void ForgetPulses();
    // The tempo shown, from the two-beat line's pulse and the jitter, both as Measure found them.
    void Show(double lineNs, double jitter);
    void ForgetAverage();
    // Where a message lies: on a line of its own, its arrival frame plus the latency.
    GridStep PlaceOf(const MidiInputMessage& message) const;
    DueTime StallSpan() const;

    PlaybackEngine& engine_;
    PatternAccess& pattern_;
    BpmBox& box_;
    std::optional<FrameClock> frames_;
    bool enabled_ = false;
    bool running_ = false;
    bool playing_ = false;
    std::int64_t nextPulse_ = 0;
    // The last message of a running clock, and when it came.
    std::optional<DueTime> lastArrival_;

    // The latest pulses' arrivals (and frames, where every one had a frame), oldest first in the
    // ring from head_: two beats' worth of intervals.
    static constexpr std::size_t kBeatPulses = 24;
    static constexpr std::size_t kShownPulses = 2 * kBeatPulses;
    std::array<DueTime, kShownPulses + 1> times_{};
    std::array<std::uint32_t, kShownPulses + 1> frameStamps_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    bool allFramed_ = true;
    double tempo_ = 0;
    double shown_ = 0;
    // The long average: the intervals since it began, added up, and how many.
    double averageNs_ = 0;
    std::size_t averageIntervals_ = 0;
    // For how many pulses in a row the two-beat line has stood beyond the jitter's reach.
    std::size_t departures_ = 0;
    // The tempo shown, in tenths of a BPM (0: none yet).
    std::int64_t shownTenths_ = 0;
};

}  // namespace mt
