#include "sequencer/PlaybackEngine.h"

namespace mt {
namespace {

// The highest MIDI note. The note rule can give 128 ("G#" in octave 9), which on the wire would
// read as a status byte; such a step sounds, and later ends, as 127.
constexpr std::uint8_t kHighestNote = 127;

}  // namespace

PlaybackEngine::PlaybackEngine(PatternAccess& pattern, MidiSender& sender,
                               const std::int32_t& deviceIndex, TickTimer& timer, TickClock& clock)
    : pattern_(pattern), sender_(sender), deviceIndex_(deviceIndex), timer_(timer), clock_(clock) {}

void PlaybackEngine::Timer1Timer() {
    // Note-off scan over all sixteen voices, whatever the measure: a voice of a step outside
    // 3/4 still has to end. The clock is read for every step, since a send may take time.
    for (int step = 0; step < kStepCount; ++step) {
        StepVoice& voice = StepVoices[step];
        const std::int64_t now = clock_.NowMs();
        if (voice.Sounding && voice.StartTick + voice.LengthMs < now) {
            sender_.SendShort(deviceIndex_, kNoteOffStatus, voice.Note, kNoteOffVelocity);
            voice.Sounding = false;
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
            StepVoice& voice = StepVoices[StepPosition];
            std::uint8_t note = pattern_.NoteNumber(StepPosition);
            if (note > kHighestNote) {
                note = kHighestNote;
            }
            voice.Note = note;
            voice.LengthMs = pattern_.DurationValue(StepPosition);
            voice.StartTick = clock_.NowMs();
            voice.Sounding = true;
            const auto velocity = static_cast<std::uint8_t>(pattern_.VelocityValue(StepPosition));
            sender_.SendShort(deviceIndex_, kNoteOnStatus, note, velocity);
        }
    }

    ++StepPosition;
}

void PlaybackEngine::ButtonPlayClick() {
    PlayState = kPlayStatePlay;
    StepPosition = 0;
    timer_.SetEnabled(true);
}

void PlaybackEngine::ButtonStopClick() {
    PlayState = kPlayStateStop;
    StepPosition = 0;
    timer_.SetEnabled(false);
    AllNotesOff();
}

void PlaybackEngine::AllNotesOff() {
    for (int step = 0; step < kStepCount; ++step) {
        pattern_.SetStepLed(step, false);
        StepVoice& voice = StepVoices[step];
        if (voice.Sounding) {
            sender_.SendShort(deviceIndex_, kNoteOffStatus, voice.Note, kNoteOffVelocity);
            voice.Sounding = false;
        }
    }
    StepPosition = 0;
}

}  // namespace mt
