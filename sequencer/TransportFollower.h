#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "sequencer/PlaybackEngine.h"
#include "sequencer/StepPattern.h"
#include "sequencer/Tempo.h"
#include "sequencer/Transport.h"

namespace mt {

// The program playing along with a shared transport (JACK's). When the transport starts rolling,
// playing starts; when it stops, playing stops and every note ends. The step played is the one at
// the transport's position: sixteenths since bar 1 beat 1, modulo the measure (16 steps in 4/4,
// 12 in 3/4), each due at the time of the frame its sixteenth begins on.
//
// The tempo is the timebase master's when one gives bar, beat and tick (the BPM box shows it, and
// a step is exactly its length, not whole milliseconds); without one, our own tempo, with bar 1
// beat 1 at the transport's frame 0 (a change of our tempo while rolling takes effect at the next
// step, as when the program plays alone). The position is taken where the transport starts, is
// relocated, or changes tempo; from there the steps are counted in frames at the tempo, so they
// never drift from the audio clock (a master's integer ticks would put them up to a tick off, and
// some masters' ticks creep). When the master's bar, beat and tick agree with "frame 0 at this
// tempo" to within a tick and the lag of a few cycles a master's ticks may have, the frame gives
// the exact position; otherwise they do, but only as long as they move on with the frames at the
// master's tempo: a master whose bar, beat and tick do not (a beat that never moves, ticks that do
// not add up to its ticks per beat) is not taken at its word, and the step comes from the frame.
//
// A step is played only once the transport is seen to roll through it: once a reading of a later
// cycle than the one holding its frame goes on from the position taken (the output's latency
// covers that wait of a cycle). So a step on the loop end a master jumps back from is never
// played, though the server, relocating a cycle or two after the master asks, shows that frame
// for a cycle; a relocation's "starting" cycles hold the steps (the notes sounding go on) until
// the transport rolls from its new position, where the first step is on its frame.
//
// Each step goes to the engine with its place on a line of frames (GridStep::StartFrame): the
// sixteenth's frame on the server's counter plus the output's latency, so that the JACK output
// puts every note one fixed latency behind its sixteenth, to the frame, whatever the wake-ups and
// the mapping of times to frames do. A new line begins wherever the position is taken anew.
//
// Driven by the window's wake-ups (Poll, at NextWake); the engine's own timer stays off. GUI
// thread only; failures are the engine's exceptions.
class TransportFollower {
  public:
    // How often the transport is looked at between steps, to notice a start, stop or relocation.
    static constexpr DueTime kPollInterval = std::chrono::milliseconds(10);
    // How soon a step not yet seen rolled through is looked at again.
    static constexpr DueTime kReachRetry = std::chrono::microseconds(500);

    TransportFollower(Transport& transport, PlaybackEngine& engine, PatternAccess& pattern,
                      BpmBox& box);

    // On: follows from now on; false, and off, when the transport cannot be reached (its
    // Reason() says why). Off: playing by the transport stops.
    bool SetEnabled(bool on);
    bool Enabled() const { return enabled_; }
    // Playing because the transport rolls.
    bool Playing() const { return playing_; }
    // Once after playing stopped because the transport's server went (Transport::Lost): true,
    // then false until that happens again. Following goes on: a server that answers again is
    // followed again.
    bool TakeLost() {
        const bool lost = lostNews_;
        lostNews_ = false;
        return lost;
    }

    // Our own tempo, for when no master gives one.
    void SetOwnTempo(float bpm);
    // The tempo followed now, in beats per minute, and whether a master gives it.
    double Tempo() const { return tempo_; }
    bool MasterTempo() const { return masterTempo_; }

    // The window's Play and Stop: the transport's. Stop also stops playing at once, so that a
    // transport that cannot be reached any more does not keep the program playing.
    void Play();
    void Stop();

    // A wake-up: the transport read again, playing started, stopped or moved as it says, and the
    // steps due by now played. Throws what the engine throws; what was done stays.
    void Poll(DueTime now);
    // When Poll wants to run next; nothing while off.
    std::optional<DueTime> NextWake(DueTime now) const;

  private:
    // The position taken anew at this reading: sixteenths at its frame, the next step's frame.
    // earliest: the server's frame from which steps are still played.
    void Anchor(const TransportSnapshot& snapshot, double earliest);
    double SixteenthsPerBeat(const TransportSnapshot& snapshot) const;
    // A sixteenth's length in frames at the tempo followed.
    double StepFramesAt(const TransportSnapshot& snapshot) const;
    double StepFrame(std::int64_t step) const;
    // A new line of steps from nextStep_ on.
    void NewGrid();
    // Whether the master's bar, beat and tick have moved on with the frames at its tempo, from
    // this rolling reading and the ones before it.
    void JudgeBbt(const TransportSnapshot& reading, bool continuous);
    void StopPlaying();

    Transport& transport_;
    PlaybackEngine& engine_;
    PatternAccess& pattern_;
    BpmBox& box_;
    bool enabled_ = false;
    bool playing_ = false;
    bool lostNews_ = false;
    float ownTempo_ = kDefaultBpm;
    double tempo_ = kDefaultBpm;
    bool masterTempo_ = false;
    // The master's tempo, and the cycle that last gave bar, beat and tick (0: none yet).
    double masterBpm_ = 0;
    std::uint64_t bbtCycle_ = 0;
    double shownTempo_ = 0;

    // The last reading.
    bool read_ = false;
    TransportSnapshot last_{};
    // The position taken: at the server's frame anchorFrame_ the transport was at anchorPosition_
    // frames, anchorSixteenths_ sixteenths since bar 1 beat 1; a sixteenth lasts stepFrames_.
    bool anchored_ = false;
    double anchorFrame_ = 0;
    std::uint64_t anchorPosition_ = 0;
    double anchorSixteenths_ = 0;
    double stepFrames_ = 0;
    double anchorTempo_ = 0;
    bool anchorBbt_ = false;
    // The position taken from the master's bar, beat and tick rather than the frame.
    bool anchorFromBbt_ = false;
    // What the master's bar, beat and tick have shown: nothing yet, moving on with the frames, or
    // not. Judged over at least kJudgedBeats of rolling at one tempo, from judgeFrom_ (its
    // position, and the beats since bar 1 its bar, beat and tick gave there).
    enum class BbtVerdict { Unknown, Agrees, Disagrees };
    BbtVerdict bbtVerdict_ = BbtVerdict::Unknown;
    bool judging_ = false;
    std::uint64_t judgeFromPosition_ = 0;
    double judgeFromBeats_ = 0;
    double judgeBpm_ = 0;
    // Held at a relocation's "starting" cycles, at this position.
    bool held_ = false;
    std::uint64_t heldPosition_ = 0;
    // Stop asked the transport to stop: until it has, its rolling does not start playing again
    // (at most for kStopCycles readings, in case another program started it again meanwhile).
    static constexpr int kStopCycles = 50;
    int stopPending_ = 0;
    // The line the steps lie on since the position was last taken: its id and its step 0 (a
    // sixteenth, and its frame on the server's counter).
    std::uint64_t grid_ = 0;
    std::int64_t gridStep_ = 0;
    double gridFrame_ = 0;
    // The next sixteenth to play, and the server's frame of the last one played.
    std::int64_t nextStep_ = 0;
    std::optional<double> lastPlayedFrame_;
};

}  // namespace mt
