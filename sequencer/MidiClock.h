#pragma once

#include <cstdint>
#include <optional>

#include "sequencer/MidiSender.h"
#include "sequencer/SequenceGrid.h"

namespace mt {

inline constexpr std::uint8_t kTimingClockStatus = 0xF8;
inline constexpr std::uint8_t kClockStartStatus = 0xFA;
inline constexpr std::uint8_t kClockStopStatus = 0xFC;
// 24 pulses a beat, and a step is a sixteenth.
inline constexpr std::int64_t kPulsesPerStep = 6;

// The time messages are due on (see DueTime).
class DueClock {
  public:
    virtual ~DueClock() = default;
    virtual DueTime Now() = 0;
};

// std::chrono::steady_clock: CLOCK_MONOTONIC on Linux, the clock of the periodic wake-up.
class SteadyDueClock : public DueClock {
  public:
    DueTime Now() override;
};

// MIDI clock for the chosen device while playing: Start (FA) at Play, a Timing Clock (F8) on every
// step's time and five more between steps, so 24 a beat at the interval the engine really plays.
//
// The steps come from the engine's tick (Step, with the tick's deadline); the pulses between them
// are sent by SendDue from wake-ups at the pulse times the window asks NextPulse for. A pulse is
// only sent once it is due: queued ahead, it would sit in front of a Note Off sent by a click, and
// a back end that keeps its messages in send order would hold that Note Off back. Every message
// of the engine passes through here (this is its MidiSender) and first lets every pulse due by
// then go out, so no message to a device is ever sent before one due earlier.
//
// The pulses lie on the engine's grid (SequenceGrid), which its notes lie on too: pulse k after
// the grid's step 0 is due at its start + k x interval / 6, to the nanosecond, never a sum of
// rounded intervals, and is sent with that place (MidiSender::SendOnGrid), so a back end with an
// audio clock puts the first pulse on the first note's frame and every pulse on its frame from
// there. A new grid begins at the first step after Play and at a step that is not on the grid
// (the tempo changed, the timer began a fresh period): a tempo change takes effect at the next
// step, the pulses of the step before keep their spacing. Where the tick dropped deadlines it
// missed, the grid goes on and the pulses of the steps not played are still sent, before the
// step's own: each on its place where that is still to come, else at once, in order. A receiver
// never loses count.
//
// A device change while running: the old device gets Stop at once (when the chosen device is
// found changed at a pulse or a step, or before the device is closed), the new one Start at its
// next step, just before that step's pulse: no receiver gets clock without Start first.
//
// Off (the default) it passes every message through unchanged and sends nothing of its own.
// Failures are the sender's exceptions; a pulse that failed is not sent again. GUI thread only.
class MidiClock : public MidiSender {
  public:
    // out: where everything goes (the router), which must outlive this.
    MidiClock(MidiSender& out, DueClock& clock);

    // MidiSender: the engine's messages, after every pulse due by then (kDueNow: by now).
    MidiDeviceId ChosenDevice() const override;
    void Send(MidiDeviceId device, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
              DueTime due) override;
    void SendOnGrid(MidiDeviceId device, std::uint8_t status, std::uint8_t data1,
                    std::uint8_t data2, DueTime due, const GridPosition& at) override;
    // Passed on: the device gets ready for the first note whether the clock is sent or not.
    void PlayStarts() override;

    // On while playing: Start at the next step. Off while playing: Stop now.
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }

    // The transport starts: Start to the chosen device now. Pressed again while running, playing
    // starts over from step 0 at the next step, and so does the receiver: Start then.
    void Play();
    // The engine plays a step, the step of its grid (due kDueNow, on no grid: now): the pulses
    // of the step before that are still owed, then Start where one is owed, then the step's
    // pulse.
    void Step(const GridStep& step);
    // The transport stopped, after the engine's last Note Off: the pulses due by now, then Stop.
    void Stop();
    // The device is about to be closed: the pulses due by now, then Stop there, before the close.
    void DeviceClosing(MidiDeviceId device);

    // Sends every pulse of the current step due at or before `until`.
    void SendDue(DueTime until);
    // When the next pulse is due; nothing when none is owed before the next step.
    std::optional<DueTime> NextPulse() const;
    // The device getting clock now (after its Start); kNoDevice when none.
    MidiDeviceId Device() const { return started_ ? device_ : kNoDevice; }

  private:
    DueTime PulseTime(std::int64_t pulse) const;
    // Sends pulse k of the grid, due at its time, or at `due` when that comes first (a step that
    // came early takes the pulses still owed at its own time, off the grid).
    void SendPulse(std::int64_t pulse, DueTime due);
    DueTime Resolve(DueTime due);
    // Stop to the device that has clock, due at `due`; the rest of the step's pulses are dropped.
    void Leave(DueTime due);

    MidiSender& out_;
    DueClock& clock_;
    bool enabled_ = false;
    // Between Play and Stop.
    bool running_ = false;
    // device_ has had Start and gets pulses.
    bool started_ = false;
    // Start is owed at the next step (to the device chosen then).
    bool startOwed_ = false;
    MidiDeviceId device_ = kNoDevice;
    // The pulse grid: origin_ + k x intervalNs_ / 6; stepPulse_ is the current step's k and
    // nextPulse_ the next k to send, up to the next step's (exclusive). No grid before a step.
    // grid_: the engine's grid it lies on (0: a step of unknown time, on none).
    bool hasStep_ = false;
    std::uint64_t grid_ = 0;
    std::uint64_t follows_ = 0;
    DueTime origin_{0};
    std::int64_t intervalNs_ = 0;
    std::int64_t stepPulse_ = 0;
    std::int64_t nextPulse_ = 0;
};

}  // namespace mt
