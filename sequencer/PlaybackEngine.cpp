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
        if (voice.Sounding && voice.StartTick + voice.LengthMs < now) {
            EndNote(voice, due);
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
        pattern_.SetStepLed(StepPosition, true);
        pattern_.SetStepLed(StepPosition == 0 ? stepsInUse - 1 : StepPosition - 1, false);
        pattern_.FocusStep(StepPosition);

        if (pattern_.Plays(StepPosition)) {
            StartNote(StepPosition, due);
        }
    }

    ++StepPosition;
    step_ = GridStep{};
}

void PlaybackEngine::StartNote(std::int32_t step, DueTime due) {
    std::uint8_t note = pattern_.NoteNumber(step);
    if (note > kHighestNote) {
        note = kHighestNote;
    }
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
        EndNote(voice, due);
    }
    for (StepVoice& other : StepVoices) {
        if (other.Sounding && other.Device == device && other.Note == note) {
            EndNote(other, due);
        }
    }

    const std::int64_t length = pattern_.DurationValue(step);
    const std::int64_t start = clock_.NowMs();
    const auto velocity = static_cast<std::uint8_t>(pattern_.VelocityValue(step));
    SendMessage(device, kNoteOnStatus, note, velocity, due);
    voice = StepVoice{note, length, true, start, device};
    if (lengths_ == NoteLengths::Exact) {
        const DueTime started = due != kDueNow ? due : dueClock_->Now();
        const std::chrono::milliseconds span(length);
        voice.EndDue = started + span;
        if (step_.Grid != 0 && due == step_.Due) {
            voice.EndAt = step_.At();
            voice.EndAt.Offset += span;
        }
    }
}

void PlaybackEngine::EndNoteAtItsTime(StepVoice& voice) {
    if (voice.EndAt.OnGrid()) {
        sender_.SendOnGrid(voice.Device, kNoteOffStatus, voice.Note, kNoteOffVelocity, voice.EndDue,
                           voice.EndAt);
    } else {
        sender_.Send(voice.Device, kNoteOffStatus, voice.Note, kNoteOffVelocity, voice.EndDue);
    }
    voice.Sounding = false;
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
    if (lengths_ != NoteLengths::Exact) {
        return next;
    }
    for (const StepVoice& voice : StepVoices) {
        if (voice.Sounding && (!next || voice.EndDue < *next)) {
            next = voice.EndDue;
        }
    }
    return next;
}

void PlaybackEngine::EndDueNotes(DueTime now) {
    if (lengths_ != NoteLengths::Exact) {
        return;
    }
    // In the order they are due, so that the receivers get them in time order.
    std::exception_ptr firstFailure;
    for (;;) {
        StepVoice* first = nullptr;
        for (StepVoice& voice : StepVoices) {
            if (voice.Sounding && voice.EndDue <= now &&
                (first == nullptr || voice.EndDue < first->EndDue)) {
                first = &voice;
            }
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
    SendMessage(voice.Device, kNoteOffStatus, voice.Note, kNoteOffVelocity, due);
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
