#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "sequencer/MidiInputMessage.h"
#include "sequencer/MidiSender.h"

namespace mt {

// Who plays the program: the program itself (its own timer), or another clock it follows. One at
// a time; the Conductor decides which.
enum class LeaderMode { Program, JackTransport, MidiClock, Link };

// Another clock the program follows (every mode but Program), as the Conductor sees it. The
// Conductor does what is the same for all of them (one at a time, the program's timer off while
// one leads, the switch remembered, its wake-ups, the tempo shown); a leader does what is its
// own. GUI thread only; failures are the engine's exceptions.
class Leader {
  public:
    virtual ~Leader() = default;

    virtual LeaderMode Mode() const = 0;
    // Its switch's caption, which begins what it reports ("Follow JACK Transport is off: ..."),
    // and the setting that remembers the switch (settings/DesignedSettings.h).
    virtual const char* Caption() const = 0;
    virtual const char* SettingName() const = 0;

    // Whether this system can follow it at all; Reason() says why not.
    virtual bool Available() const { return true; }
    // Leads from now on, the program's tempo ownTempo where it gives none; false, and not
    // leading, when it cannot (Reason() says why).
    virtual bool Begin(float ownTempo) = 0;
    // Leads no more: playing by it stops.
    virtual void End() = 0;
    virtual std::string Reason() const = 0;

    // While it leads, the tempo is ours to type and tap (else it is the leader's, shown to a tenth
    // of a BPM).
    virtual bool TempoOurs() const = 0;
    // The tempo shown now is another program's, not ours to give as the transport's master.
    virtual bool ShowsOthersTempo() const { return false; }
    // Our tempo changed (while it leads or not).
    virtual void SetOwnTempo(float bpm) { (void)bpm; }

    // The window's Play and Stop while it leads.
    virtual void Play() = 0;
    virtual void Stop() = 0;
    // Another session takes the devices over: playing here waits until the leader starts again.
    virtual void HoldStill() {}

    // A message of the MIDI input, in the order they arrived; frames: the output's frame clock
    // where the message came with a frame and the clock is known.
    virtual bool ListensToInput() const { return false; }
    virtual void Receive(const MidiInputMessage& message, std::optional<FrameClock> frames) {
        (void)message;
        (void)frames;
    }

    // A wake-up: what is due by now done. NextWake: when it wants the next one; nothing: none.
    virtual void Poll(DueTime now) = 0;
    virtual std::optional<DueTime> NextWake(DueTime now) const = 0;
    // Once after playing stopped because the leader went away: what to tell the user; empty
    // otherwise.
    virtual std::string TakeLost() { return {}; }
    // The other programs in the network session it leads by; nothing: it has no such session, or
    // is not in one now.
    virtual std::optional<std::size_t> Peers() const { return std::nullopt; }
};

}  // namespace mt
