#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace mt {

// A device by identity: it keeps naming the same device when the device list is listed anew and
// indices shift. kNoDevice names none.
using MidiDeviceId = std::uint64_t;
inline constexpr MidiDeviceId kNoDevice = 0;

// When a message is due: a time on the monotonic clock of the system's periodic wake-up
// (system/PeriodicWakeup, CLOCK_MONOTONIC on Linux), since that clock's start. A tick wakes a
// little late; what it sends was due at its deadline, and a back end that places messages by time
// puts them there, so the wake-up's lateness does not reach the listener. kDueNow: at once.
using DueTime = std::chrono::nanoseconds;
inline constexpr DueTime kDueNow{0};

// Where a message of a played sequence lies on the sequence's own grid: its step and pulse
// counted from the grid's step 0. A back end with an audio clock of its own (our JACK output) puts
// step 0 on one frame of that clock and every message of the grid Offset's frames after it, so
// that the sequence keeps the audio clock's spacing whatever the wake-ups and the mapping of
// times to frames do; the others send by due time and ignore the position.
struct GridPosition {
    // Which grid; 0: none (the message goes by its due time alone). A new grid begins where
    // playing starts and wherever the steps leave the grid they were on (a tempo change, a timer
    // that began a fresh period); ids are never used twice in a process.
    std::uint64_t Grid = 0;
    // When the grid's step 0 is due (on the DueTime clock): a back end that meets the grid for
    // the first time puts step 0 on the frame of that time.
    DueTime Start{0};
    // The frame of step 0 on the back end's audio clock, where the grid was laid on that clock
    // (the JACK transport's frame of a sixteenth): then Start only tells the other back ends.
    // JACK counts frames modulo 2^32.
    std::optional<std::uint64_t> StartFrame;
    // From step 0 to the message, to the nanosecond, computed from the step and pulse indices
    // (GridOffset), never as a sum of rounded intervals. Start + Offset is the message's due
    // time.
    std::chrono::nanoseconds Offset{0};
    // The grid this one goes on from (0: none): it began at a step of that grid's sequence (a
    // tempo change, a timer that began a fresh period) rather than at Play. A back end that
    // counts frames puts this grid's step 0 on the frame the other grid's line gives its start
    // time, so that the sequence keeps one line of frames from Play to Stop.
    std::uint64_t Follows = 0;
    // The grid's times are a clock other programs share (an Ableton Link session's host time):
    // a back end with an audio clock of its own then maps each message's due time to its frame
    // in the cycle that writes it, as the other programs map theirs, rather than counting frames
    // from step 0, so that its frames follow that clock wherever its own count slips (an overrun).
    bool HostTimed = false;

    bool OnGrid() const { return Grid != 0; }
};

// The offset of pulse `pulse` of step `step` on a grid of steps stepNs apart, with pulsesPerStep
// pulses a step: (step x pulsesPerStep + pulse) x stepNs / pulsesPerStep, the product first.
inline std::chrono::nanoseconds GridOffset(std::int64_t step, std::int64_t pulse,
                                           std::int64_t stepNs, std::int64_t pulsesPerStep = 1) {
    return std::chrono::nanoseconds(step * stepNs + pulse * stepNs / pulsesPerStep);
}

// The frame clock of a back end that has one (a JACK server's), as its output sees it: its rate,
// and how far behind its due time the output puts a message (its fixed latency), in frames.
struct FrameClock {
    std::uint32_t Rate = 0;
    std::uint64_t LatencyFrames = 0;
    // How long after our port a message sounds: the largest playback latency the server reports
    // for our ports (a synthesizer's audio output after it); 0 where nothing after it tells.
    std::uint64_t PlaybackLatencyFrames = 0;
};

// Where the engine's messages go. Failures are exceptions carrying the message text. A header of
// its own, so that the MIDI layer implements it without depending on the engine.
class MidiSender {
  public:
    virtual ~MidiSender() = default;
    // The device that new notes go to now; kNoDevice when there is none. Never throws.
    virtual MidiDeviceId ChosenDevice() const = 0;
    // Sends status, data1, data2 to the device with this identity, due at `due`. A device that is
    // not listed any more (and kNoDevice) cannot be reached: nothing is sent and nothing is
    // raised.
    virtual void Send(MidiDeviceId device, std::uint8_t status, std::uint8_t data1,
                      std::uint8_t data2, DueTime due) = 0;
    // Playing starts: the chosen device will be sent to within a step, so one not open yet opens
    // now (a new connection takes cycles to carry messages), and one that is slow to get ready
    // and has gone idle (the built-in synthesizer's audio stream) starts getting ready now.
    // Nothing is sent; a failure is the first send's to report. Never throws; default: nothing.
    virtual void PlayStarts() {}
    // Send for a message of a played sequence, at its place on the sequence's grid (due is
    // at.Start + at.Offset). A sender that passes messages on passes the place on; the rest send
    // by due time, which is what this default does.
    virtual void SendOnGrid(MidiDeviceId device, std::uint8_t status, std::uint8_t data1,
                            std::uint8_t data2, DueTime due, const GridPosition& at) {
        (void)at;
        Send(device, status, data1, data2, due);
    }
    // The frame clock of the way out where it has one (a JACK server's): false where it has none
    // or it is not known now. Never opens anything; default: none.
    virtual bool FrameClockNow(FrameClock& clock) {
        (void)clock;
        return false;
    }
};

}  // namespace mt
