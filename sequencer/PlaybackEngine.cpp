#include "sequencer/PlaybackEngine.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace mt {
namespace {

// The highest MIDI note. The note rule can give 128 ("G#" in octave 9), which on the wire would
// read as a status byte; such a step sounds, and later ends, as 127.
constexpr std::uint8_t kHighestNote = 127;

}  // namespace

PlaybackEngine::PlaybackEngine(PatternAccess& pattern, MidiSender& sender, TickTimer& timer,
                               TickClock& clock)
    : pattern_(pattern), sender_(sender), timer_(timer), clock_(clock) {}

void PlaybackEngine::Timer1Timer(DueTime due) {
    step_ = GridStep{};
    // What the step before still owes within itself (a swung note, a ratchet, a Note Off that
    // keeps a swung note's length) goes before this step's pulse and notes; it was due earlier.
    if (AnyLater()) {
        const DueTime now =
            due != kDueNow ? due : (dueClock_ != nullptr ? dueClock_->Now() : DueTime::max());
        std::exception_ptr failure;
        try {
            EndDueNotes(now);
        } catch (...) {
            failure = std::current_exception();
        }
        // A step's notes are the step's: what a tick that came early finds still ahead goes now.
        while (deferredCount_ > 0) {
            const DeferredNote note = deferred_[0];
            std::copy(deferred_.begin() + 1, deferred_.begin() + deferredCount_, deferred_.begin());
            --deferredCount_;
            try {
                FireDeferred(note);
            } catch (...) {
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    if (PlayState == kPlayStatePlay) {
        step_ = given_ ? *given_ : grid_.Step(due, timer_.Interval());
    }
    // The step's pulse goes before its notes, and the pulses still owed before both.
    if (midiClock_ != nullptr && PlayState == kPlayStatePlay) {
        midiClock_->Step(step_);
    }
    // With exact lengths the notes due by the tick's time end first, each at its own time, so
    // that one ending where the tick starts the same pitch again goes before it.
    if (lengths_ == NoteLengths::Exact) {
        EndDueNotes(due != kDueNow ? due : dueClock_->Now());
    }
    // Note-off scan over all sixteen voices, whatever the measure: a voice of a step outside
    // 3/4 still has to end. The clock is read for every step, since a send may take time.
    for (int step = 0; step < kStepCount && lengths_ == NoteLengths::AtTicks; ++step) {
        StepVoice& voice = StepVoices[step];
        const std::int64_t now = clock_.NowMs();
        if (voice.Sounding && !voice.EndScheduled && voice.StartTick + voice.LengthMs < now) {
            if (voice.Delay.count() > 0 && due != kDueNow) {
                // It started late within its step: it ends as late after this tick.
                voice.EndScheduled = true;
                voice.EndDue = due + voice.Delay;
                voice.EndAt = GridPosition{};
                if (step_.Grid != 0 && due == step_.Due) {
                    voice.EndAt = step_.At();
                    voice.EndAt.Offset += voice.Delay;
                }
            } else {
                EndNote(voice, due);
            }
        }
    }

    if (PlayState == kPlayStatePlay) {
        if (measures_ != nullptr && step_.SongStep >= 0) {
            StepPosition = measures_->StepAt(step_.SongStep);
        }
        std::int32_t stepsInUse = pattern_.BeatsPerMeasure() == 4 ? 16 : 12;
        if (StepPosition >= stepsInUse) {
            StepPosition = 0;
            if (measures_ != nullptr && step_.SongStep < 0) {
                measures_->MeasureBegins();
                stepsInUse = pattern_.BeatsPerMeasure() == 4 ? 16 : 12;
            }
        }
        StartNote(StepPosition, due);
    }

    ++StepPosition;
    step_ = GridStep{};
}

void PlaybackEngine::LightStep(std::int32_t step) {
    const std::int32_t stepsInUse = pattern_.BeatsPerMeasure() == 4 ? 16 : 12;
    pattern_.SetStepLed(step, true);
    pattern_.SetStepLed(step == 0 ? stepsInUse - 1 : step - 1, false);
    pattern_.FocusStep(step);
}

void PlaybackEngine::StartNote(std::int32_t step, DueTime due) {
    // Where the step lies, and so where its later notes lie: known from the tick's time.
    const bool timed = due != kDueNow || dueClock_ != nullptr;
    const DueTime stepDue = due != kDueNow ? due : (timed ? dueClock_->Now() : due);
    const bool onGrid = step_.Grid != 0 && due == step_.Due;
    const std::int64_t intervalNs = step_.Grid != 0
                                        ? step_.IntervalNs
                                        : static_cast<std::int64_t>(timer_.Interval()) * 1'000'000;
    const int swingItem = pattern_.SwingItem();
    const int swing = timed && swingItem > 0 && swingItem < static_cast<int>(kSwingItems.size())
                          ? kSwingPercents[static_cast<std::size_t>(swingItem)]
                          : 50;
    // The pair's first sixteenth lasts swing % of the pair, its second the rest.
    const bool second = step % 2 == 1;
    const std::chrono::nanoseconds delay(second ? (2 * swing - 100) * intervalNs / 100 : 0);
    const std::int64_t spanNs = (second ? 200 - 2 * swing : 2 * swing) * intervalNs / 100;

    const auto at = [&](std::chrono::nanoseconds offset) {
        GridPosition position{};
        if (onGrid) {
            position = step_.At();
            position.Offset += offset;
        }
        return position;
    };
    if (delay.count() > 0) {
        DeferredNote led;
        led.Due = stepDue + delay;
        led.Step = step;
        led.Led = true;
        Defer(led);
    } else {
        LightStep(step);
    }

    if (!pattern_.Plays(step)) {
        return;
    }
    const int probability = pattern_.ProbabilityItem(step);
    if (probability > 0 && probability < static_cast<int>(kProbabilityItems.size()) &&
        !chance_.Passes(kProbabilityPercents[static_cast<std::size_t>(probability)])) {
        return;
    }
    std::uint8_t raw = pattern_.NoteNumber(step);
    if (raw > kHighestNote) {
        raw = kHighestNote;
    }
    const int moved = raw + transpose_;
    if (moved < 0 || moved > kHighestNote) {
        return;  // moved off the keyboard: not sent
    }
    const auto note = static_cast<std::uint8_t>(moved);
    const std::int64_t length = pattern_.DurationValue(step);
    const std::int64_t start = clock_.NowMs();
    const auto velocity = static_cast<std::uint8_t>(pattern_.VelocityValue(step));
    const int ratchet = timed ? std::clamp(pattern_.RatchetCount(step), 1, kMaxRatchet) : 1;
    for (int k = 0; k < ratchet; ++k) {
        const std::chrono::nanoseconds offset =
            delay + std::chrono::nanoseconds(k * spanNs / ratchet);
        if (offset.count() == 0) {
            Sound(step, note, velocity, length, std::nullopt, due, at(offset), offset);
            continue;
        }
        DeferredNote later;
        later.Due = stepDue + offset;
        later.At = at(offset);
        later.Step = step;
        later.Note = note;
        later.Velocity = velocity;
        later.LengthMs = length;
        later.TickMs = start;
        later.Delay = offset;
        later.Sound = true;
        Defer(later);
    }
}

void PlaybackEngine::Sound(std::int32_t step, std::uint8_t note, std::uint8_t velocity,
                           std::int64_t lengthMs, std::optional<std::int64_t> tickMs, DueTime due,
                           const GridPosition& at, std::chrono::nanoseconds delay) {
    const MidiDeviceId device = sender_.ChosenDevice();
    if (device == kNoDevice) {
        return;  // nowhere to play it: no voice, so no Note Off is owed
    }

    // A device cannot tell two notes of one pitch apart: a second Note On would leave one Note
    // Off for two notes, and the earlier note's Note Off would end the later one early. The
    // step's own note goes first also when its pitch was changed meanwhile, or it would never
    // end.
    StepVoice& voice = StepVoices[step];
    if (voice.Sounding) {
        EndNoteAt(voice, due, at);
    }
    for (StepVoice& other : StepVoices) {
        if (other.Sounding && other.Device == device && other.Note == note &&
            other.Channel == channel_) {
            EndNoteAt(other, due, at);
        }
    }

    const auto status = static_cast<std::uint8_t>(kNoteOnStatus | channel_);
    if (at.OnGrid()) {
        sender_.SendOnGrid(device, status, note, velocity, due, at);
    } else {
        sender_.Send(device, status, note, velocity, due);
    }
    const std::int64_t start = tickMs ? *tickMs : clock_.NowMs();
    voice = StepVoice{note, lengthMs, true, start, device};
    voice.Channel = channel_;
    voice.Delay = delay;
    if (lengths_ == NoteLengths::Exact) {
        const DueTime started = due != kDueNow ? due : dueClock_->Now();
        const std::chrono::milliseconds span(lengthMs);
        voice.EndDue = started + span;
        if (at.OnGrid()) {
            voice.EndAt = at;
            voice.EndAt.Offset += span;
        }
    }
}

void PlaybackEngine::EndNoteAt(StepVoice& voice, DueTime due, const GridPosition& at) {
    const auto status = static_cast<std::uint8_t>(kNoteOffStatus | voice.Channel);
    if (at.OnGrid()) {
        sender_.SendOnGrid(voice.Device, status, voice.Note, kNoteOffVelocity, due, at);
    } else {
        sender_.Send(voice.Device, status, voice.Note, kNoteOffVelocity, due);
    }
    voice.Sounding = false;
}

void PlaybackEngine::Defer(const DeferredNote& note) {
    if (deferredCount_ == deferred_.size()) {
        FireDeferred(deferred_[0]);
        std::copy(deferred_.begin() + 1, deferred_.end(), deferred_.begin());
        --deferredCount_;
    }
    deferred_[deferredCount_++] = note;
    std::stable_sort(deferred_.begin(), deferred_.begin() + deferredCount_,
                     [](const DeferredNote& a, const DeferredNote& b) { return a.Due < b.Due; });
}

void PlaybackEngine::FireDeferred(const DeferredNote& note) {
    if (note.Led) {
        LightStep(note.Step);
    }
    if (note.Sound) {
        Sound(note.Step, note.Note, note.Velocity, note.LengthMs, note.TickMs, note.Due, note.At,
              note.Delay);
    }
}

bool PlaybackEngine::AnyLater() const {
    return deferredCount_ > 0 ||
           std::any_of(StepVoices.begin(), StepVoices.end(),
                       [](const StepVoice& voice) { return voice.Sounding && voice.EndScheduled; });
}

void PlaybackEngine::EndNoteAtItsTime(StepVoice& voice) {
    EndNoteAt(voice, voice.EndDue, voice.EndAt);
}

void PlaybackEngine::SetNoteLengths(NoteLengths lengths, DueClock& clock) {
    dueClock_ = &clock;
    if (lengths == lengths_) {
        return;
    }
    lengths_ = lengths;
    // The voices sounding keep the end their rule gave them, under the rule now in force.
    const DueTime now = clock.Now();
    const std::int64_t nowMs = clock_.NowMs();
    for (StepVoice& voice : StepVoices) {
        voice.EndDue = now + std::chrono::milliseconds(voice.StartTick + voice.LengthMs - nowMs);
        voice.EndAt = GridPosition{};
    }
}

std::optional<DueTime> PlaybackEngine::NextNoteEnd() const {
    std::optional<DueTime> next;
    for (const StepVoice& voice : StepVoices) {
        if (Ends(voice) && (!next || voice.EndDue < *next)) {
            next = voice.EndDue;
        }
    }
    if (deferredCount_ > 0 && (!next || deferred_[0].Due < *next)) {
        next = deferred_[0].Due;
    }
    return next;
}

void PlaybackEngine::EndDueNotes(DueTime now) {
    // In the order they are due, so that the receivers get them in time order; a note ending
    // where a later one starts ends first.
    std::exception_ptr firstFailure;
    for (;;) {
        StepVoice* first = nullptr;
        for (StepVoice& voice : StepVoices) {
            if (Ends(voice) && voice.EndDue <= now &&
                (first == nullptr || voice.EndDue < first->EndDue)) {
                first = &voice;
            }
        }
        if (deferredCount_ > 0 && deferred_[0].Due <= now &&
            (first == nullptr || deferred_[0].Due < first->EndDue)) {
            const DeferredNote note = deferred_[0];
            std::copy(deferred_.begin() + 1, deferred_.begin() + deferredCount_, deferred_.begin());
            --deferredCount_;
            try {
                FireDeferred(note);
            } catch (...) {
                // Refused: it does not sound, so it owes no Note Off.
                if (!firstFailure) {
                    firstFailure = std::current_exception();
                }
            }
            continue;
        }
        if (first == nullptr) {
            break;
        }
        try {
            EndNoteAtItsTime(*first);
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
            // Refused: it still sounds, and is tried again a step later, by its time alone.
            first->EndDue =
                now + std::chrono::milliseconds(std::max<std::uint32_t>(timer_.Interval(), 1));
            first->EndAt = GridPosition{};
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

void PlaybackEngine::EndNote(StepVoice& voice, DueTime due) {
    SendMessage(voice.Device, static_cast<std::uint8_t>(kNoteOffStatus | voice.Channel), voice.Note,
                kNoteOffVelocity, due);
    voice.Sounding = false;
}

void PlaybackEngine::SendMessage(MidiDeviceId device, std::uint8_t status, std::uint8_t data1,
                                 std::uint8_t data2, DueTime due) {
    if (step_.Grid != 0 && due == step_.Due) {
        sender_.SendOnGrid(device, status, data1, data2, due, step_.At());
    } else {
        sender_.Send(device, status, data1, data2, due);
    }
}

void PlaybackEngine::ButtonPlayClick() {
    sender_.PlayStarts();
    PlayState = kPlayStatePlay;
    StepPosition = 0;
    grid_.Restart();
    if (measures_ != nullptr) {
        measures_->PlayStarts();
    }
    timer_.SetEnabled(true);
    if (midiClock_ != nullptr) {
        midiClock_->Play();
    }
}

void PlaybackEngine::PlayWithoutTimer() {
    PlayState = kPlayStatePlay;
    StepPosition = 0;
    grid_.Restart();
    if (measures_ != nullptr) {
        measures_->PlayStarts();
    }
    if (midiClock_ != nullptr) {
        midiClock_->Play();
    }
}

void PlaybackEngine::PlayStep(std::int32_t step, const GridStep& at) {
    StepPosition = step;
    given_ = at;
    try {
        Timer1Timer(at.Due);
    } catch (...) {
        given_.reset();
        throw;
    }
    given_.reset();
}

void PlaybackEngine::ButtonStopClick() {
    Stop(kDueNow);
}

void PlaybackEngine::StopAt(const GridStep& at) {
    step_ = at;
    try {
        Stop(at.Due);
    } catch (...) {
        step_ = GridStep{};
        throw;
    }
    step_ = GridStep{};
}

void PlaybackEngine::Stop(DueTime due) {
    PlayState = kPlayStateStop;
    StepPosition = 0;
    timer_.SetEnabled(false);
    if (measures_ != nullptr) {
        measures_->Stopped();
    }
    // The receivers stop after the last Note Off, also when a Note Off was refused.
    std::exception_ptr notesFailure;
    try {
        AllNotesOff(due);
    } catch (...) {
        notesFailure = std::current_exception();
    }
    StopClock();
    if (notesFailure) {
        std::rethrow_exception(notesFailure);
    }
}

void PlaybackEngine::StopClock() {
    if (midiClock_ != nullptr) {
        midiClock_->Stop();
    }
}

void PlaybackEngine::AllNotesOff() {
    AllNotesOff(kDueNow);
}

void PlaybackEngine::AllNotesOff(DueTime due) {
    // What was still to start within the step does not.
    deferredCount_ = 0;
    std::exception_ptr firstFailure;
    for (int step = 0; step < kStepCount; ++step) {
        pattern_.SetStepLed(step, false);
        StepVoice& voice = StepVoices[step];
        if (!voice.Sounding) {
            continue;
        }
        try {
            EndNote(voice, due);
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    StepPosition = 0;
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

void PlaybackEngine::EndNotesOn(MidiDeviceId device) {
    std::exception_ptr firstFailure;
    for (StepVoice& voice : StepVoices) {
        if (!voice.Sounding || voice.Device != device) {
            continue;
        }
        try {
            EndNote(voice, kDueNow);
        } catch (...) {
            voice.Sounding = false;
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (midiClock_ != nullptr) {
        try {
            midiClock_->DeviceClosing(device);
        } catch (...) {
            if (!firstFailure) {
                firstFailure = std::current_exception();
            }
        }
    }
    if (firstFailure) {
        std::rethrow_exception(firstFailure);
    }
}

}  // namespace mt
