#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "sequencer/Chance.h"
#include "sequencer/MidiClock.h"
#include "sequencer/MidiSender.h"
#include "sequencer/SequenceGrid.h"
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
    // Where its Note On went, so that its Note Off goes there too, whatever device is chosen by
    // then.
    MidiDeviceId Device = kNoDevice;
    // With exact lengths: when its Note Off is due, and its place on the grid its Note On lay on
    // (Grid 0: none, it goes by its due time).
    DueTime EndDue{0};
    GridPosition EndAt{};
    // The channel its Note On went on, for its Note Off.
    std::uint8_t Channel = 0;
    // How far after its step's time it started (swing, a ratchet): at ticks its Note Off goes
    // that far after the tick that ends it, so that it keeps its length; then EndScheduled, and
    // EndDue and EndAt say when and where.
    std::chrono::nanoseconds Delay{0};
    bool EndScheduled = false;
};

// A note of the step being played that starts later within the step (the second sixteenth of a
// swung pair, a ratchet), sent when due; or only the step's LED lighting then.
struct DeferredNote {
    DueTime Due{0};
    // Grid 0: sent by its due time alone.
    GridPosition At{};
    std::int32_t Step = 0;
    std::uint8_t Note = 0;
    std::uint8_t Velocity = 0;
    std::int64_t LengthMs = 0;
    // The tick clock's time of the step's tick, which a note's length at ticks counts from.
    std::int64_t TickMs = 0;
    std::chrono::nanoseconds Delay{0};
    bool Led = false;
    bool Sound = false;
};

// Told where the engine's measures begin, so that another pattern can take over there (a set of
// patterns): from each call on, the engine reads the pattern the listener has put in place.
class MeasureListener {
  public:
    virtual ~MeasureListener() = default;
    // Play: the first measure is about to begin.
    virtual void PlayStarts() = 0;
    // The engine's own steps: a measure ended, the next begins with the step about to play.
    virtual void MeasureBegins() = 0;
    // Another clock's step (GridStep::SongStep): the step of the measure that plays there.
    virtual std::int32_t StepAt(std::int64_t songStep) = 0;
    virtual void Stopped() = 0;
};

// The transport and the tick. Runs on the GUI thread; a tick allocates nothing and does no I/O
// besides its sends.
class PlaybackEngine {
  public:
    // Each note goes to the device the sender has chosen when the note starts, so a device
    // change takes effect at the next note; its Note Off follows it there.
    PlaybackEngine(PatternAccess& pattern, MidiSender& sender, TickTimer& timer, TickClock& clock);

    // Only exactly "Play" makes a tick play.
    std::string PlayState;
    std::int32_t StepPosition = 0;
    std::array<StepVoice, kStepCount> StepVoices{};

    // One tick. A failing send ends it where it failed and leaves what it did so far; the
    // position is then not advanced. A note whose Note On failed does not sound, so it gets no
    // Note Off; the step plays again at the next tick.
    //
    // Every Note On has exactly one Note Off, and no Note Off ends a later note: before a step
    // starts a note, its own note still sounding ends, and so does any note of the same pitch
    // sounding on the same device (the device could not tell the two apart).
    //
    // due: the tick's deadline: every message of the tick was due then, however late the tick
    // woke. kDueNow: at once. While playing, the tick's messages go with their place on the
    // sequence's grid (SequenceGrid, MidiSender::SendOnGrid): a new grid begins at the first step
    // after Play, at a tempo change and at a step off the grid.
    void Timer1Timer(DueTime due = kDueNow);
    void ButtonPlayClick();
    // Playing by another clock's steps (a shared transport's) instead of the timer: as Play, but
    // the timer is left alone, and each step comes through PlayStep.
    void PlayWithoutTimer();
    // The tick of one step, at that step: as Timer1Timer at.Due with the position set to step,
    // its messages at that place on the other clock's grid (its length to the nanosecond, its
    // step 0 maybe on a frame of the audio clock) instead of the engine's own.
    void PlayStep(std::int32_t step, const GridStep& at);
    // Throws the first failure of AllNotesOff, after the transport has stopped.
    void ButtonStopClick();
    // As ButtonStopClick, for a stop that came from elsewhere at a known place (an external
    // clock's Stop): the Note Offs due at.Due, at that place on its grid, instead of now.
    void StopAt(const GridStep& at);
    // Ends every sounding note in step order, darkens all sixteen LEDs, position back to 0. A
    // refused Note Off does not keep the later notes sounding: every voice is tried, then the
    // first failure is thrown; a voice whose Note Off failed still sounds.
    void AllNotesOff();
    // The device is about to be closed: every note sounding there ends now, as a Note Off sent
    // after the close would reopen it. Every voice is tried and let go, refused or not (there is
    // no retry on a closed device); then the first failure is thrown.
    void EndNotesOn(MidiDeviceId device);

    // The MIDI clock that follows the transport: told of Play, of each step played (its place on
    // the engine's grid, before the step's notes), of Stop (after the last Note Off) and of a
    // device about to close (after its notes ended). Null: none. The engine's sender should be
    // this clock, so that its pulses go out in order with the notes.
    void SetClock(MidiClock* clock) { midiClock_ = clock; }
    // The program ends: the clock's receivers get Stop. Throws what sending it throws.
    void StopClock();

    // Where measures begin is told to listener (null: none; the pattern is only ever the one).
    void SetMeasureListener(MeasureListener* listener) { measures_ = listener; }

    // How long notes sound (NoteLengths); AtTicks by default. Exact: a note's Note Off is due
    // its duration after its Note On was due (on the frame that far along its grid, where it lay
    // on one), sent by EndDueNotes at the wake-up NextNoteEnd gives, or by the tick due at or
    // after it; clock gives the due time of a note started at once (kDueNow). The notes
    // sounding when it changes end by the new rule.
    void SetNoteLengths(NoteLengths lengths, DueClock& clock);
    NoteLengths Lengths() const { return lengths_; }
    // With exact lengths, the earliest Note Off due; nothing while none is (and at ticks).
    std::optional<DueTime> NextNoteEnd() const;
    // With exact lengths, every Note Off due by now, each at its own due time. A failing send
    // is thrown after every due voice was tried; the voice still sounds.
    void EndDueNotes(DueTime now);
    // With exact lengths, and for what starts or ends later within a step (below), the next
    // thing due is also in NextNoteEnd, and EndDueNotes sends it, in time order.
    //
    // The groove, from the pattern (PatternAccess): a swung pattern's second sixteenth of each
    // pair starts at the swing's share of the pair (its note, its LED, and at ticks its Note Off
    // as far after the tick that ends it); a step of ratchet n sounds n times evenly within the
    // step as it is swung, each ending before the next starts (the rule of one pitch); a step
    // with a probability plays with that chance. The MIDI clock stays straight. A step whose
    // time is not known plays straight and once.
    //
    // The channel of the notes from their next Note On on (0 to 15); a sounding note ends on
    // its own.
    void SetChannel(std::uint8_t channel) { channel_ = channel & 0x0F; }
    std::uint8_t Channel() const { return channel_; }
    // Semitones every note started from the next step on is moved by; a note moved outside 0 to
    // 127 is not sent. A sounding note ends on its own pitch.
    void SetTranspose(int semitones) { transpose_ = semitones; }
    int Transpose() const { return transpose_; }
    // The dice of the steps with a probability; a test seeds them.
    Chance& Dice() { return chance_; }

  private:
    // Sends the voice's Note Off to the device its Note On went to; it sounds no more once that
    // succeeded.
    void EndNote(StepVoice& voice, DueTime due);
    void StartNote(std::int32_t step, DueTime due);
    // The step's LED lights (and the one before goes dark), and it takes the focus.
    void LightStep(std::int32_t step);
    // Starts the step's note at due, at (Grid 0: by due alone), delay after its step's time;
    // its length counts from tickMs (none: now).
    void Sound(std::int32_t step, std::uint8_t note, std::uint8_t velocity, std::int64_t lengthMs,
               std::optional<std::int64_t> tickMs, DueTime due, const GridPosition& at,
               std::chrono::nanoseconds delay);
    void EndNoteAt(StepVoice& voice, DueTime due, const GridPosition& at);
    void Defer(const DeferredNote& note);
    void FireDeferred(const DeferredNote& note);
    bool Ends(const StepVoice& voice) const {
        return voice.Sounding && (lengths_ == NoteLengths::Exact || voice.EndScheduled);
    }
    bool AnyLater() const;
    // Sends an exactly timed Note Off at its own due time and place.
    void EndNoteAtItsTime(StepVoice& voice);
    void Stop(DueTime due);
    void AllNotesOff(DueTime due);
    // Sends on the grid when due is the time of the step being played, else by due time alone.
    void SendMessage(MidiDeviceId device, std::uint8_t status, std::uint8_t data1,
                     std::uint8_t data2, DueTime due);

    PatternAccess& pattern_;
    MidiSender& sender_;
    TickTimer& timer_;
    TickClock& clock_;
    MidiClock* midiClock_ = nullptr;
    MeasureListener* measures_ = nullptr;
    SequenceGrid grid_;
    // The step of the tick in progress; Grid 0 outside a tick that plays.
    GridStep step_;
    // The place PlayStep gives the step it plays, instead of the engine's own grid.
    std::optional<GridStep> given_;
    NoteLengths lengths_ = NoteLengths::AtTicks;
    DueClock* dueClock_ = nullptr;
    std::uint8_t channel_ = 0;
    int transpose_ = 0;
    Chance chance_;
    // In due order: the LED and at most four notes of one step.
    std::array<DeferredNote, kMaxRatchet + 1> deferred_{};
    std::size_t deferredCount_ = 0;
};

}  // namespace mt
