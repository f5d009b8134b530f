#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conductor/Leader.h"
#include "sequencer/MidiClock.h"
#include "sequencer/PatternSwitching.h"
#include "sequencer/PlaybackEngine.h"
#include "sequencer/RemoteControl.h"
#include "sequencer/Tempo.h"
#include "sequencer/Transport.h"

namespace mt {

class ClockFollower;
class LinkSession;
class ProgramSettings;
class TransportFollower;

// The controls MIDI learn binds a message to.
enum class Remote { Play, Stop, TapBpm };

// What the Conductor tells the window to show. Every call is the Conductor's news of a change it
// made; none asks anything back.
class ConductorView {
  public:
    virtual ~ConductorView() = default;
    // The tempo, within kMinBpm .. kMaxBpm, and whether the user may type it (else it is the
    // leader's, shown to a tenth of a BPM). No change event: the program set it.
    virtual void ShowTempo(float bpm) = 0;
    virtual void ShowTempoTypable(bool typable) = 0;
    // The switches of the leader, of our part as the transport's master and of the clock sent.
    virtual void ShowLeader(LeaderMode mode) = 0;
    virtual void ShowTempoMaster(bool on) = 0;
    virtual void ShowSendClock(bool on) = 0;
    // The switch "Exact Note Lengths".
    virtual void ShowExactLengths(bool on) { (void)on; }
    // The control's binding or its learning changed (Conductor::Binding, Learning).
    virtual void ShowBinding(Remote control) = 0;
    // Play was asked for: a failing episode the window reports ends with it.
    virtual void PlayAsked() = 0;
    // Something the user must be told (a switch that stays off and why, a server gone).
    virtual void Report(const std::string& message) = 0;
    // The number of peers of the network session the program leads by (Ableton Link); nothing:
    // it is in none.
    virtual void ShowPeers(std::optional<std::size_t> peers) { (void)peers; }
    // "MIDI Channel" (0 to 15), and "Transpose from MIDI Input" with the semitones the pattern
    // is moved by.
    virtual void ShowChannel(std::uint8_t channel) { (void)channel; }
    virtual void ShowTranspose(bool on, int semitones) {
        (void)on;
        (void)semitones;
    }
    // Which pattern of the set plays (or is selected), which is queued, the chain and its place
    // changed (Conductor::Patterns).
    virtual void ShowPatterns() {}
};

// The set's eight patterns as the window keeps them. The one in play is what
// ConductorParts::Pattern reads; the others wait in the set.
class PatternSlots {
  public:
    virtual ~PatternSlots() = default;
    // 4 for 4/4, else 3/4: the measure of a pattern of the set.
    virtual std::uint8_t BeatsOf(int slot) const = 0;
    // From now on the pattern read is slot's: the pattern read before goes back to its slot.
    virtual void Load(int slot) = 0;
};

// The one wake-up of everything timed on the sync side (the clock's pulses between steps, the
// leader's looks): at a time, or none.
class Wakeup {
  public:
    virtual ~Wakeup() = default;
    virtual void WakeAt(DueTime due) = 0;
    virtual void Sleep() = 0;
};

// What the Conductor is given; everything referred to outlives it.
struct ConductorParts {
    PatternAccess& Pattern;
    // The way out (the router); its frame clock is where the input's messages' frames lie.
    MidiSender& Sender;
    // The engine's timer (Timer1), its clock, and the clock messages are due on.
    TickTimer& Timer;
    TickClock& Clock;
    DueClock& Due;
    Wakeup& Wake;
    ConductorView& View;
    ProgramSettings& Settings;
    // JACK's transport; null where the system has none.
    Transport* SharedTransport = nullptr;
    // The Ableton Link session; null where the program was built without Link.
    LinkSession* Link = nullptr;
    // The set of patterns; null: the one pattern is all there is.
    PatternSlots* Slots = nullptr;
};

// Decides everything about playing: who leads (the program's own timer, or one Leader at a time),
// the tempo as a value, Play, Stop and its panic, Tap, the measure given to the transport, the
// MIDI clock sent, our part as the transport's timebase master, and MIDI learn's bindings. It owns
// the engine and the clock the engine sends through, and tells the window what to show through
// ConductorView. Timer1's tick comes in through Tick; everything else timed on the sync side
// through the one Wakeup it arms after each of its calls.
//
// The switches the user toggles are remembered in the settings (a switch that could not be turned
// on is stored off, and so is the leader that gave way to another); at start-up they are taken
// without being written back. GUI thread only; failures are the engine's exceptions, thrown after
// the wake-up is armed again.
class Conductor {
  public:
    explicit Conductor(ConductorParts parts);
    ~Conductor();
    Conductor(const Conductor&) = delete;
    Conductor& operator=(const Conductor&) = delete;

    // Timer1's tick, due at due however late it woke.
    void Tick(DueTime due = kDueNow);
    // The Wakeup fired: the pulses and the leader's looks due by now.
    void Wake();

    void Play();
    void Stop();
    // A press of Stop at nowMs of the tick clock (a click, or a bound message's arrival): Stop,
    // and a panic when it is the second within half a second (see StopPanic): besides every
    // sounding note's Note Off, All Notes Off (CC 123) on all 16 channels of the chosen device.
    void StopPressed(std::int64_t nowMs);
    // The user's tempo (typed, a pattern's); clamped to the range.
    void SetTempo(float bpm);
    float Tempo() const { return tempo_; }
    // A tap of Tap BPM now, or at nowMs of the tick clock (a bound message's arrival); nothing
    // while the leader's tempo is not ours. TapDoubleClick adds no tap.
    void Tap();
    void TapAt(std::int64_t nowMs);
    void TapDoubleClick();
    // Beats per measure (4 or 3), as the transport's master gives them.
    void SetMeasure(std::int32_t beatsPerMeasure);

    // The leader's switch toggled: on, mode leads (the one before gives way, and is stored off;
    // LeaderMode::Program: the program's own timer); off, the program leads again. Remembered; a
    // switch that cannot be on says why and is stored off.
    void Follow(LeaderMode mode, bool on);
    LeaderMode Leading() const;
    // "JACK Tempo Master" toggled: we give the transport our tempo, or let go. Asked again while
    // another program is the master, the program takes its place. Remembered.
    void SetTempoMaster(bool on);
    // "Send MIDI Clock" toggled. Remembered.
    void SetSendClock(bool on);
    bool SendsClock() const { return midiClock_.Enabled(); }
    // "Exact Note Lengths" toggled: each note ends exactly its duration after it started instead
    // of at the first tick after (PlaybackEngine::SetNoteLengths). Remembered.
    void SetExactLengths(bool on);
    NoteLengths Lengths() const { return engine_.Lengths(); }
    // Start-up: the stored rule of note lengths, without writing it back.
    void RestoreExactLengths();
    // "MIDI Channel" chosen: the notes' channel (0 to 15) from the next Note On; remembered.
    void SetChannel(std::uint8_t channel);
    // Start-up: the stored channel, without writing it back.
    void RestoreChannel();
    std::uint8_t Channel() const { return engine_.Channel(); }
    // "Transpose from MIDI Input" toggled: on, each Note On of the input moves the pattern by its
    // distance from C4 (60) from the next step on; off, the pattern goes back to where it was.
    // Remembered.
    void SetTransposeFromInput(bool on);
    void RestoreTransposeFromInput();
    bool TransposesFromInput() const { return transposing_; }
    // The Play/Stop key: Stop while playing, else Play (one key that toggles is never pressed
    // twice as Stop, so it is no panic).
    void PlayOrStop();
    bool Playing() const { return engine_.PlayState == kPlayStatePlay; }
    // Start-up: the clock switch, then (later, once the tempo is in place) the master and leader
    // switches as stored, without writing them back. The program takes the master's place only
    // where no other program has it.
    void RestoreSendClock();
    void RestoreLeading();
    // Start-up: the tap series' times from the tick clock, and the interval of the program's
    // timer from the tempo.
    void StartTaps();
    void StartTempo();

    // A message of the MIDI input, in arrival order: first for the leader that listens, then for
    // MIDI learn and the bound controls (HandleInputMessage). Two calls, so that a failure of one
    // is reported apart from the other.
    void FollowInput(const MidiInputMessage& message);
    // While learning, a pressed note or controller is bound; a bound one acts as a click of its
    // control, at the time it arrived.
    void HandleInputMessage(const MidiInputMessage& message);
    // MIDI learn on a control: the next pressed note or controller is bound to it; forgetting
    // removes the binding. Both are remembered.
    void LearnMidiControl(Remote control);
    void ForgetMidiControl(Remote control);
    std::optional<RemoteBinding> Binding(Remote control) const;
    std::optional<Remote> Learning() const { return learning_; }
    // The stored bindings taken (again).
    void RestoreBindings();

    // The router is about to close a device: every note sounding there ends now.
    void EndNotesOn(MidiDeviceId device);
    // Another session takes the devices over: playing stops, every sounding note ends, and
    // following a clock, playing waits for it to start again.
    void LeaveDevices();

    // The set of patterns (ConductorParts::Slots). A pattern picked (a button, Ctrl+1 to
    // Ctrl+8, a Program Change 0 to 7) is selected at once while stopped, and while playing takes
    // over at the next measure, leaving a chain that plays. The chain: its patterns one measure
    // each, looped (PatternSwitching).
    void PickPattern(int slot);
    // A file or a session opened: slot is selected outright and the chain is as given.
    void SelectPattern(int slot, std::vector<int> chain);
    bool AppendToChain(int slot);
    void ClearChain();
    const PatternSwitching& Patterns() const { return switching_; }

    PlaybackEngine& Engine() { return engine_; }
    MidiClock& Clock() { return midiClock_; }
    TapState& Taps() { return tapState_; }
    // Null where the system has no shared transport.
    TransportFollower* Follower();
    ClockFollower& MidiClockFollower();

  private:
    // The tempo shown by the followers: ours from then on.
    class ShownTempo : public BpmBox {
      public:
        explicit ShownTempo(Conductor& conductor) : conductor_(conductor) {}
        void SetValue(float bpm) override;

      private:
        Conductor& conductor_;
    };
    // Puts the pattern of each measure in place (PatternSwitching over PatternSlots).
    class Measures : public MeasureListener {
      public:
        explicit Measures(Conductor& conductor) : conductor_(conductor) {}
        void PlayStarts() override;
        void MeasureBegins() override;
        std::int32_t StepAt(std::int64_t songStep) override;
        void Stopped() override;

      private:
        Conductor& conductor_;
    };
    // Arms the wake-up when it goes out of scope, whatever was thrown.
    class Rearm {
      public:
        explicit Rearm(Conductor& conductor) : conductor_(conductor) {}
        ~Rearm() {
            conductor_.ShowPeers();
            conductor_.ArmWakeup();
        }
        Rearm(const Rearm&) = delete;
        Rearm& operator=(const Rearm&) = delete;

      private:
        Conductor& conductor_;
    };

    Leader* Find(LeaderMode mode) const;
    // Makes mode lead or gives the lead back to the program; false when it cannot lead.
    bool Lead(LeaderMode mode, bool on);
    void EndLeader();
    bool BecomeTempoMaster(bool on, bool takeOver);
    void ApplySendClock(bool on);
    // Our tempo and measure to the transport, as master, and to the leaders, as our own.
    void TellTransportTempo();
    void ShowTempo(float bpm);
    void SendAllNotesOffMessages();
    void ArmWakeup();
    // The leader's peers to the view, where they changed.
    void ShowPeers();

    ConductorParts parts_;
    float tempo_ = kDefaultBpm;
    std::int32_t measure_ = 4;
    TapState tapState_;
    ShownTempo shown_{*this};
    TempoControl tempoControl_;
    // The engine sends through the clock, which lets its due pulses go first.
    MidiClock midiClock_;
    PlaybackEngine engine_;
    std::vector<std::unique_ptr<Leader>> leaders_;
    // Null: the program leads.
    Leader* leader_ = nullptr;
    // The user asked to lead while another program was the master: the next ask takes over.
    bool takeOverMaster_ = false;
    std::optional<Remote> learning_;
    std::array<std::optional<RemoteBinding>, 3> bindings_{};
    StopPanic stopPanic_;
    // The leader's next look, and what the wake-up is armed for.
    std::optional<DueTime> leaderWake_;
    std::optional<DueTime> armed_;
    std::optional<std::size_t> peersShown_;
    bool transposing_ = false;
    PatternSwitching switching_;
    Measures measures_{*this};
    // The slot whose pattern is in play.
    int loaded_ = 0;
    // The pattern of slot is put in play where it is not; the view hears of any change.
    void PutInPlay(int slot);
};

}  // namespace mt
