#pragma once

#include <cstddef>
#include <cstdint>

#include "base/SpscQueue.h"

// How the synthesizer puts each message on the frame of its due time: the hand-over from the
// sending thread to the audio thread, a clock that tells which time each frame of the audio
// stream stands for, and the rule that renders a period piece by piece between the messages.
// Nothing here touches the synthesizer or the audio system, so that the rule can be tested on a
// clock of the test's own.
namespace mt {

// One short message and the time it is to sound, on CLOCK_MONOTONIC in ns. A message of the
// played sequence also carries its grid and its offset from the grid's step 0 (see GridAnchor).
struct TimedMessage {
    std::int64_t soundAtNs = 0;
    std::uint32_t message = 0;
    std::uint64_t grid = 0;  // 0: none, the message goes by its time alone
    std::int64_t gridOffsetNs = 0;
};

// The message as the sending thread queues it: to sound at its due time plus the latency; a
// message due "now" (dueNs 0) is due at the time of the send, nowNs.
inline TimedMessage Stamp(std::uint32_t message, std::int64_t dueNs, std::int64_t nowNs,
                          std::int64_t latencyNs) {
    return {(dueNs == 0 ? nowNs : dueNs) + latencyNs, message};
}

// The hand-over from the sending thread to the audio thread. The consumer looks at the oldest
// message before it takes it, so a message not yet due stays queued.
using TimedMessageRing = SpscQueue<TimedMessage>;

// Which time each frame of an audio stream stands for, learnt from the times at which the
// periods are rendered: a delay-locked loop (second order, as JACK's own) over those times and
// the frames rendered. The audio thread wakes a little early or late each period; the loop
// follows the stream's true rate and phase, so that wake-up jitter does not reach the frames a
// time maps to. A period that comes far off the line (a dropout: the stream went on without us;
// an underrun: the stream waited for us; a stall of the audio thread on a busy machine) sets the
// line anew at once, and the loop locks on again as after the start.
class StreamClock {
  public:
    // nominalRate: the stream's frames per second.
    explicit StreamClock(double nominalRate);

    // At the start of each period: the stream's frame the period begins with (frames rendered
    // before it) and the time now, on CLOCK_MONOTONIC in ns.
    void Update(std::uint64_t frame, std::int64_t nowNs);
    // Whether Update has been called at least once; before that no time maps to a frame.
    bool Started() const { return started_; }
    // The stream's frame that the time stands for (rounded; may lie before the last period).
    std::int64_t FrameAt(std::int64_t timeNs) const;
    // The time the frame stands for.
    std::int64_t TimeOf(std::uint64_t frame) const;
    // The measured length of a frame in ns.
    double FrameNs() const { return frameNs_; }
    // The stream's nominal frames per second.
    double NominalRate() const { return 1e9 / nominalFrameNs_; }
    // How often the line was set anew since the start (the first Update included).
    std::uint64_t Resets() const { return resets_; }

  private:
    double nominalFrameNs_;
    bool started_ = false;
    std::uint64_t baseFrame_ = 0;
    double baseNs_ = 0.0;  // the loop's time of baseFrame_
    double frameNs_;
    // The rate the loop last had while locked on steadily; a jump starts again from it.
    double steadyFrameNs_;
    // Updates since the line was last set (at the start or after a jump).
    std::uint64_t updates_ = 0;
    // Mean size of the loop's error, to tell a dropout from a wake-up's usual jitter.
    double meanErrorNs_ = 0.0;
    std::uint64_t resets_ = 0;
};

// Where the played sequence's grid lies on the stream's frames, so that its messages keep the
// grid's spacing to the frame: the first message of a grid puts the grid's step 0 on the frame
// its time maps to, and every later one goes its offset's frames (at the nominal rate) after
// it. Mapped one by one, messages whose frames fall half-way between two of the synthesizer's
// block edges went to one edge or the other as the clock's line moved by microseconds, a block
// (1.3 ms) apart; and PulseAudio's bursts of requests set the clock's line anew every few
// seconds, up to 2 ms from where it was. The grid is laid anew only where its frames stray
// more than kStrayFrames from the clock's line: the stream jumped (a dropout, an underrun), or
// a sound card's rate is not quite the nominal one, over a long sequence.
struct GridAnchor {
    static constexpr std::int64_t kStrayFrames = 120;  // 2.5 ms at 48 kHz
    std::uint64_t grid = 0;
    std::int64_t startFrame = 0;  // the stream's frame of the grid's step 0
};

// The renderer between the messages: the synthesizer in the program, a recorder in the tests.
class PeriodRenderer {
  public:
    virtual ~PeriodRenderer() = default;
    // Renders frames frames into the period's buffers from offset on.
    virtual void Render(int offset, int frames) = 0;
    // Applies one message; it sounds from the next frame rendered.
    virtual void Apply(std::uint32_t message) = 0;
};

// Renders one period of frames frames that begins at the stream's frame start: up to the frame
// of each queued message that is due within the period, the message, and on; a message due in a
// later period stays queued, and so does everything behind it. A message whose frame has passed
// (it came late) goes at the period's first frame, and frames never go backwards: the order of
// the messages is kept.
//
// blockFrames and blockPhase: a renderer that starts new sounds only at the edges of its blocks
// (the synthesizer renders in blocks of 64 frames) gets each message at the edge nearest its
// frame rather than always the next; blockPhase is how far into a block the period begins.
// blockFrames 1: every frame is an edge.
//
// Returns how many messages were applied. Safe on the audio thread: no lock, no allocation, no
// system call.
// anchor: where the played sequence's grid lies, kept by the caller from period to period; null:
// every message by its time alone.
std::size_t RenderPeriod(TimedMessageRing& ring, const StreamClock& clock, std::uint64_t start,
                         int frames, int blockFrames, int blockPhase, PeriodRenderer& renderer,
                         GridAnchor* anchor = nullptr);

}  // namespace mt
