#include "sequencer/PlaybackEngine.h"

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
    // Note-off scan over all sixteen voices, whatever the measure: a voice of a step outside
    // 3/4 still has to end. The clock is read for every step, since a send may take time.
    for (int step = 0; step < kStepCount; ++step) {
        StepVoice& voice = StepVoices[step];
        const std::int64_t now = clock_.NowMs();
        if (voice.Sounding && voice.StartTick + voice.LengthMs < now) {
            EndNote(voice, due);
        }
    }

    if (PlayState == kPlayStatePlay) {
        const std::int32_t stepsInUse = pattern_.BeatsPerMeasure() == 4 ? 16 : 12;
        if (StepPosition >= stepsInUse) {
            StepPosition = 0;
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
    timer_.SetEnabled(true);
    if (midiClock_ != nullptr) {
        midiClock_->Play();
    }
}

void PlaybackEngine::PlayWithoutTimer() {
    PlayState = kPlayStatePlay;
    StepPosition = 0;
    grid_.Restart();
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
