#include "pattern/PatternFormat.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "pattern/MidiImport.h"
#include "pattern/PatternFormatError.h"
#include "pattern/PatternFormatParts.h"
#include "pattern/SmfReader.h"

namespace mt {

namespace format_parts {

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void PutVlq(std::vector<std::uint8_t>& out, std::uint64_t value) {
    std::uint8_t groups[10];
    int count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count > 1) {
        out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    }
    out.push_back(groups[0]);
}

}  // namespace format_parts

namespace {

// Our sequencer-specific event: FF 7F, then the manufacturer ID set aside for non-commercial
// use. Anyone may use that ID, so our name follows it to tell our event from another program's,
// and a version byte lets a later program change what comes after.
constexpr std::uint8_t kMetaSequencerSpecific = 0x7F;
constexpr std::uint8_t kMetaTempo = 0x51;
constexpr std::uint8_t kMetaTimeSignature = 0x58;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
constexpr std::uint8_t kNonCommercialId = 0x7D;
constexpr std::string_view kSignature = "MidiTronkel";
constexpr std::uint8_t kSettingsVersion = 1;
constexpr std::size_t kSettingsPerStep = 6;
// ID, name, version, measure, tempo as a 32-bit float, then six bytes per step.
constexpr std::size_t kSettingsLength =
    1 + kSignature.size() + 1 + 1 + 4 + kStepCount * kSettingsPerStep;
static_assert(kSettingsLength < 0x80, "the length is written as one byte");
// The groove's event: ID, name, kind, the pattern's slot, its swing, then per step its
// probability and its ratchet. Written only where the pattern has a groove, so that a straight
// pattern's file stays as it always was.
constexpr std::uint8_t kGrooveKind = 2;
constexpr std::size_t kGrooveLength = 1 + kSignature.size() + 1 + 1 + 1 + kStepCount * 2;
static_assert(kGrooveLength < 0x80, "the length is written as one byte");

constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOffVelocity = 0x7F;
constexpr std::uint8_t kHighestNote = 127;
constexpr std::uint64_t kTicksPerStep = kPatternFileDivision / 4;

int StepsInMeasure(std::uint8_t measure) {
    return measure == 4 ? kStepCount : 12;
}

bool InList(int item, std::size_t listSize) {
    return item >= 0 && static_cast<std::size_t>(item) < listSize;
}

bool StepInLists(const StepSettings& step) {
    return InList(step.NoteLetter, kLetterItems.size()) &&
           InList(step.Octave, kOctaveItems.size()) &&
           InList(step.Accidental, kAccidentalItems.size()) &&
           InList(step.Velocity, kVelocityItems.size()) &&
           InList(step.Duration, kDurationItems.size()) &&
           InList(step.Probability, kProbabilityItems.size()) && step.Ratchet >= 1 &&
           step.Ratchet <= kMaxRatchet;
}

bool HasGroove(const PatternData& pattern) {
    return pattern.Swing != 0 ||
           std::any_of(pattern.Steps.begin(), pattern.Steps.end(), [](const StepSettings& step) {
               return step.Probability != 0 || step.Ratchet != 1;
           });
}

bool BpmInRange(float bpm) {
    return std::isfinite(bpm) && bpm >= kMinBpm && bpm <= kMaxBpm;
}

void PutBe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

using format_parts::PutBe32;
using format_parts::PutVlq;

std::uint32_t MicrosecondsPerQuarter(float bpm) {
    return static_cast<std::uint32_t>(std::llround(60'000'000.0 / static_cast<double>(bpm)));
}

std::vector<std::uint8_t> SettingsPayload(const PatternData& pattern) {
    std::vector<std::uint8_t> payload;
    payload.push_back(kNonCommercialId);
    payload.insert(payload.end(), kSignature.begin(), kSignature.end());
    payload.push_back(kSettingsVersion);
    payload.push_back(pattern.Measure);
    PutBe32(payload, std::bit_cast<std::uint32_t>(pattern.Bpm));
    for (const StepSettings& step : pattern.Steps) {
        for (int value : {step.Plays ? 1 : 0, step.NoteLetter, step.Octave, step.Accidental,
                          step.Velocity, step.Duration}) {
            payload.push_back(static_cast<std::uint8_t>(value));
        }
    }
    return payload;
}

// The notes of one measure as the engine plays them, the measure repeating: a Note On at the
// step's sixteenth, a Note Off with velocity 127 where the note stops sounding under the rule in
// force (at a later step's sixteenth, or its duration after it started), or earlier where the
// same pitch starts again (the next step of that pitch, or the same steps in the measure after),
// as the engine ends a sounding note before it starts its pitch again.
struct NoteEvent {
    std::uint64_t Tick;
    bool On;
    int Step;
    std::uint8_t Note;
    std::uint8_t Velocity;
};

std::vector<NoteEvent> NotesOf(const PatternData& pattern, NoteLengths lengths) {
    StepPattern steps;
    steps.Steps = pattern.Steps;
    const auto measureTicks =
        static_cast<std::uint64_t>(StepsInMeasure(pattern.Measure)) * kTicksPerStep;
    // Swung, the pair's second sixteenth starts at the swing's share of the pair; a ratchet's
    // notes lie evenly within the step as it is swung. The offsets are rounded to the tick.
    const int swing = kSwingPercents.at(static_cast<std::size_t>(pattern.Swing));
    // A note at ticks keeps its length in whole steps from where it started, as the engine sends
    // its Note Off as late after the tick that ends it.
    struct Start {
        NoteEvent On;
    };
    std::vector<Start> starts;
    for (int step = 0; step < StepsInMeasure(pattern.Measure); ++step) {
        // Every step with a probability as if it played.
        if (!steps.Plays(step)) {
            continue;
        }
        // G# in octave 9 comes out of the note rule as 128; the engine sounds it as 127.
        const auto note = std::min(steps.NoteNumber(step), kHighestNote);
        const auto stepTick = static_cast<std::uint64_t>(step) * kTicksPerStep;
        const bool second = step % 2 == 1;
        const double delay = second ? (2.0 * swing - 100.0) * kTicksPerStep / 100.0 : 0.0;
        const double span = (second ? 200.0 - 2.0 * swing : 2.0 * swing) * kTicksPerStep / 100.0;
        const int ratchet = steps.Steps[static_cast<std::size_t>(step)].Ratchet;
        for (int k = 0; k < ratchet; ++k) {
            const auto offset =
                static_cast<std::uint64_t>(std::llround(delay + k * span / ratchet));
            starts.push_back({{stepTick + offset, true, step, note,
                               static_cast<std::uint8_t>(steps.VelocityValue(step))}});
        }
    }
    std::vector<NoteEvent> notes;
    for (const Start& start : starts) {
        const NoteEvent& on = start.On;
        const std::int64_t duration = steps.DurationValue(on.Step);
        std::uint64_t length = 0;
        if (lengths == NoteLengths::Exact) {
            length = TicksForMs(static_cast<double>(duration), static_cast<double>(pattern.Bpm),
                                kPatternFileDivision);
        } else {
            length =
                static_cast<std::uint64_t>(StepsSounding(duration, IntervalForBpm(pattern.Bpm))) *
                kTicksPerStep;
        }
        // The next start of its pitch, in this measure or (at the latest, its own) the next.
        std::uint64_t next = on.Tick + measureTicks;
        for (const Start& other : starts) {
            if (other.On.Note != on.Note) {
                continue;
            }
            const std::uint64_t at =
                other.On.Tick > on.Tick ? other.On.Tick : other.On.Tick + measureTicks;
            next = std::min(next, at);
        }
        notes.push_back(on);
        notes.push_back({on.Tick + std::min(length, next - on.Tick), false, on.Step, on.Note,
                         kNoteOffVelocity});
    }
    // At one tick, notes end before others start, so a note ending exactly where the same pitch
    // starts again never cuts the new one short.
    std::stable_sort(notes.begin(), notes.end(), [](const NoteEvent& a, const NoteEvent& b) {
        return std::tie(a.Tick, a.On) < std::tie(b.Tick, b.On);
    });
    return notes;
}

bool IsOurs(const SmfEvent& event) {
    const auto payload = event.Payload;
    return event.Status == 0xFF && event.MetaType == kMetaSequencerSpecific &&
           payload.size() >= 1 + kSignature.size() && payload[0] == kNonCommercialId &&
           std::equal(kSignature.begin(), kSignature.end(), payload.begin() + 1);
}

// Ours, in the file's order: the settings first, then what a later program added.
std::vector<const SmfEvent*> FindOurEvents(const SmfFile& smf) {
    std::vector<const SmfEvent*> ours;
    for (const SmfEvent& event : smf.Events) {
        if (IsOurs(event)) {
            ours.push_back(&event);
        }
    }
    return ours;
}

// The channel of the file's first note: the notes are written on the program's channel, which
// is not kept with the pattern.
std::uint8_t ChannelOfNotes(const SmfFile& smf) {
    for (const SmfEvent& event : smf.Events) {
        if (event.IsNoteOn()) {
            return static_cast<std::uint8_t>(event.Status & 0x0F);
        }
    }
    return 0;
}

PatternData ReadOurSettings(std::span<const std::uint8_t> payload) {
    const std::size_t versionAt = 1 + kSignature.size();
    if (payload.size() <= versionAt) {
        throw PatternFormatError("its MidiTronkel pattern data is damaged (it has no version)");
    }
    const std::uint8_t version = payload[versionAt];
    if (version != kSettingsVersion) {
        throw PatternFormatError("it holds MidiTronkel pattern data of an unknown version (" +
                                 std::to_string(version) +
                                 "); a newer MidiTronkel may be able to open it");
    }
    const PatternFormatError damaged("its MidiTronkel pattern data is damaged");
    if (payload.size() != kSettingsLength) {
        throw damaged;
    }
    PatternData pattern;
    std::size_t at = versionAt + 1;
    pattern.Measure = payload[at++];
    std::uint32_t bpmBits = 0;
    for (int i = 0; i < 4; ++i) {
        bpmBits = bpmBits << 8 | payload[at++];
    }
    pattern.Bpm = std::bit_cast<float>(bpmBits);
    if ((pattern.Measure != 3 && pattern.Measure != 4) || !BpmInRange(pattern.Bpm)) {
        throw damaged;
    }
    for (StepSettings& step : pattern.Steps) {
        if (payload[at] > 1) {
            throw damaged;
        }
        step.Plays = payload[at] == 1;
        step.NoteLetter = payload[at + 1];
        step.Octave = payload[at + 2];
        step.Accidental = payload[at + 3];
        step.Velocity = payload[at + 4];
        step.Duration = payload[at + 5];
        if (!StepInLists(step)) {
            throw damaged;
        }
        at += kSettingsPerStep;
    }
    return pattern;
}

// What a music program shows of a file: where the notes start with which pitch and velocity, the
// tempo and the time signature. Note ends and the tick resolution may differ after another
// program saved the file without changing the music.
struct Music {
    std::uint16_t Division = 0;
    std::uint32_t Tempo = 0;
    std::vector<std::uint8_t> TimeSignature;
    std::vector<std::tuple<std::uint64_t, std::uint8_t, std::uint8_t, std::uint8_t>> NoteOns;
};

Music MusicOf(const SmfFile& smf) {
    Music music;
    music.Division = smf.Division;
    bool tempoSeen = false;
    bool signatureSeen = false;
    for (const SmfEvent& event : smf.Events) {
        if (event.Status == 0xFF && event.MetaType == kMetaTempo && !tempoSeen &&
            event.Payload.size() == 3) {
            music.Tempo = static_cast<std::uint32_t>(event.Payload[0] << 16 |
                                                     event.Payload[1] << 8 | event.Payload[2]);
            tempoSeen = true;
        } else if (event.Status == 0xFF && event.MetaType == kMetaTimeSignature && !signatureSeen &&
                   event.Payload.size() >= 2) {
            music.TimeSignature.assign(event.Payload.begin(), event.Payload.begin() + 2);
            signatureSeen = true;
        } else if (event.IsNoteOn()) {
            music.NoteOns.emplace_back(event.Tick, event.Status, event.Data1, event.Data2);
        }
    }
    std::sort(music.NoteOns.begin(), music.NoteOns.end());
    return music;
}

bool SameMusic(const Music& a, const Music& b) {
    if (a.TimeSignature != b.TimeSignature || a.NoteOns.size() != b.NoteOns.size()) {
        return false;
    }
    // A program that keeps tempos as BPM may round the microseconds differently.
    if (std::max(a.Tempo, b.Tempo) - std::min(a.Tempo, b.Tempo) > 1) {
        return false;
    }
    for (std::size_t i = 0; i < a.NoteOns.size(); ++i) {
        const auto& [tickA, statusA, noteA, velocityA] = a.NoteOns[i];
        const auto& [tickB, statusB, noteB, velocityB] = b.NoteOns[i];
        // Ticks of different resolutions compare as fractions of a quarter note.
        if (tickA * b.Division != tickB * a.Division || statusA != statusB || noteA != noteB ||
            velocityA != velocityB) {
            return false;
        }
    }
    return true;
}

}  // namespace

void AppendGrooveEvent(std::vector<std::uint8_t>& track, const PatternData& pattern,
                       std::uint8_t slot) {
    std::vector<std::uint8_t> payload;
    payload.push_back(kNonCommercialId);
    payload.insert(payload.end(), kSignature.begin(), kSignature.end());
    payload.push_back(kGrooveKind);
    payload.push_back(slot);
    payload.push_back(static_cast<std::uint8_t>(pattern.Swing));
    for (const StepSettings& step : pattern.Steps) {
        payload.push_back(static_cast<std::uint8_t>(step.Probability));
        payload.push_back(static_cast<std::uint8_t>(step.Ratchet));
    }
    track.insert(track.end(), {0x00, 0xFF, kMetaSequencerSpecific});
    PutVlq(track, payload.size());
    track.insert(track.end(), payload.begin(), payload.end());
}

GrooveEvent ReadGrooveEvent(std::span<const std::uint8_t> payload) {
    const PatternFormatError damaged("its MidiTronkel pattern data is damaged");
    const std::size_t kindAt = 1 + kSignature.size();
    if (payload.size() != kGrooveLength || payload[kindAt] != kGrooveKind) {
        throw damaged;
    }
    GrooveEvent groove;
    std::size_t at = kindAt + 1;
    groove.Slot = payload[at++];
    groove.Swing = payload[at++];
    if (groove.Slot > 7 || !InList(groove.Swing, kSwingItems.size())) {
        throw damaged;
    }
    for (auto& [probability, ratchet] : groove.Steps) {
        probability = payload[at++];
        ratchet = payload[at++];
        if (!InList(probability, kProbabilityItems.size()) || ratchet < 1 ||
            ratchet > kMaxRatchet) {
            throw damaged;
        }
    }
    return groove;
}

void ApplyGroove(const GrooveEvent& groove, PatternData& pattern) {
    pattern.Swing = groove.Swing;
    for (std::size_t step = 0; step < pattern.Steps.size(); ++step) {
        pattern.Steps[step].Probability = groove.Steps[step].first;
        pattern.Steps[step].Ratchet = groove.Steps[step].second;
    }
}

void ApplyGrooveEvent(std::span<const std::uint8_t> payload, std::span<PatternData> slots) {
    const GrooveEvent groove = ReadGrooveEvent(payload);
    if (groove.Slot < slots.size()) {
        ApplyGroove(groove, slots[groove.Slot]);
    }
}

bool SameKeptSettings(const PatternData& a, const PatternData& b) {
    auto kept = [](const StepSettings& s) {
        return std::tie(s.Plays, s.NoteLetter, s.Octave, s.Accidental, s.Velocity, s.Duration);
    };
    auto groove = [](const StepSettings& s) { return std::tie(s.Probability, s.Ratchet); };
    return a.Measure == b.Measure && a.Bpm == b.Bpm && a.Swing == b.Swing &&
           std::equal(a.Steps.begin(), a.Steps.end(), b.Steps.begin(),
                      [&](const StepSettings& x, const StepSettings& y) {
                          return groove(x) == groove(y);
                      }) &&
           std::equal(
               a.Steps.begin(), a.Steps.end(), b.Steps.begin(),
               [&](const StepSettings& x, const StepSettings& y) { return kept(x) == kept(y); });
}

std::vector<std::uint8_t> EncodePatternFile(const PatternData& pattern) {
    if ((pattern.Measure != 3 && pattern.Measure != 4) || !BpmInRange(pattern.Bpm) ||
        !std::all_of(pattern.Steps.begin(), pattern.Steps.end(), StepInLists) ||
        !InList(pattern.Swing, kSwingItems.size()) || pattern.Channel > 15) {
        throw std::invalid_argument("a pattern with settings outside their lists cannot be saved");
    }
    std::vector<std::uint8_t> track;
    // Time signature: numerator, denominator as a power of two, 24 MIDI clocks per metronome
    // click, eight 32nd notes per quarter.
    track.insert(track.end(), {0x00, 0xFF, kMetaTimeSignature, 0x04, pattern.Measure, 0x02, 24, 8});
    const std::uint32_t tempo = MicrosecondsPerQuarter(pattern.Bpm);
    track.insert(track.end(), {0x00, 0xFF, kMetaTempo, 0x03});
    for (int shift = 16; shift >= 0; shift -= 8) {
        track.push_back(static_cast<std::uint8_t>(tempo >> shift));
    }
    const auto settings = SettingsPayload(pattern);
    track.insert(track.end(), {0x00, 0xFF, kMetaSequencerSpecific});
    PutVlq(track, settings.size());
    track.insert(track.end(), settings.begin(), settings.end());
    if (HasGroove(pattern)) {
        AppendGrooveEvent(track, pattern, 0);
    }

    std::uint64_t tick = 0;
    for (const NoteEvent& note : NotesOf(pattern, pattern.Lengths)) {
        PutVlq(track, note.Tick - tick);
        tick = note.Tick;
        const auto status =
            static_cast<std::uint8_t>((note.On ? kNoteOn : kNoteOff) | pattern.Channel);
        track.insert(track.end(), {status, note.Note, note.Velocity});
    }
    // The track lasts one measure, or longer when a note runs past the measure's end.
    const std::uint64_t measureEnd = StepsInMeasure(pattern.Measure) * kTicksPerStep;
    PutVlq(track, std::max(measureEnd, tick) - tick);
    track.insert(track.end(), {0xFF, kMetaEndOfTrack, 0x00});

    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd'};
    PutBe32(file, 6);
    PutBe16(file, 0);
    PutBe16(file, 1);
    PutBe16(file, kPatternFileDivision);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    PutBe32(file, static_cast<std::uint32_t>(track.size()));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

OpenedPattern DecodePatternFile(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxPatternFileBytes) {
        throw PatternFormatError("it is larger than 1 MiB");
    }
    const SmfFile smf = ReadSmf(bytes);
    const std::vector<const SmfEvent*> ours = FindOurEvents(smf);
    if (ours.empty()) {
        return ImportMidi(smf);
    }
    PatternData pattern = ReadOurSettings(ours.front()->Payload);
    for (std::size_t i = 1; i < ours.size(); ++i) {
        const auto payload = ours[i]->Payload;
        const std::size_t kindAt = 1 + kSignature.size();
        if (payload.size() > kindAt && payload[kindAt] == kGrooveKind) {
            // Another slot's groove belongs to a pattern of a set, which this file has not.
            ApplyGrooveEvent(payload, std::span<PatternData>(&pattern, 1));
            continue;
        }
        if (payload.size() > kindAt && (payload[kindAt] == format_parts::kSetKind ||
                                        payload[kindAt] == format_parts::kSlotKind)) {
            // The set's own events: a set is read by DecodePatternSet, and read here as its one
            // pattern and notes, as a program that knows one pattern reads it.
            continue;
        }
        ReadOurSettings(payload);  // the error of a kind this program does not know
    }
    pattern.Channel = ChannelOfNotes(smf);
    // Another program may have kept our event while the user changed the notes there; then the
    // notes are what the user wants.
    const auto rewritten = EncodePatternFile(pattern);
    if (SameMusic(MusicOf(smf), MusicOf(ReadSmf(rewritten)))) {
        return {pattern, {}};
    }
    OpenedPattern opened = ImportMidi(smf);
    opened.NotKept.insert(opened.NotKept.begin(),
                          "the step settings saved with it, as its notes or tempo were changed "
                          "since (it was opened from its notes)");
    return opened;
}

// What the file of a set of patterns is made of (PatternFormatParts.h), from the pieces above.
namespace format_parts {

std::vector<std::uint8_t> SettingsEvent(const PatternData& pattern) {
    // Laid out as SettingsPayload lays it, written in place (a second caller of that function
    // would change how GCC inlines it, and MinGW's then warns of its vector inserts).
    std::vector<std::uint8_t> payload = OurEventHead(kSettingsVersion);
    payload.resize(kSettingsLength);
    std::size_t at = 1 + kSignature.size() + 1;
    payload[at++] = pattern.Measure;
    const auto bpmBits = std::bit_cast<std::uint32_t>(pattern.Bpm);
    for (int shift = 24; shift >= 0; shift -= 8) {
        payload[at++] = static_cast<std::uint8_t>(bpmBits >> shift);
    }
    for (const StepSettings& step : pattern.Steps) {
        for (int value : {step.Plays ? 1 : 0, step.NoteLetter, step.Octave, step.Accidental,
                          step.Velocity, step.Duration}) {
            payload[at++] = static_cast<std::uint8_t>(value);
        }
    }
    return payload;
}

PatternData ReadSettingsEvent(std::span<const std::uint8_t> payload) {
    return ReadOurSettings(payload);
}

std::vector<MeasureNote> MeasureNotes(const PatternData& pattern) {
    const std::vector<NoteEvent> events = NotesOf(pattern, pattern.Lengths);
    std::vector<MeasureNote> notes;
    std::vector<bool> ended(events.size(), false);
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!events[i].On) {
            continue;
        }
        // Its Note Off is the first of its pitch after it not yet taken.
        std::uint64_t end = events[i].Tick;
        for (std::size_t j = i + 1; j < events.size(); ++j) {
            if (!events[j].On && !ended[j] && events[j].Note == events[i].Note) {
                ended[j] = true;
                end = events[j].Tick;
                break;
            }
        }
        notes.push_back({events[i].Tick, end, events[i].Step, events[i].Note, events[i].Velocity});
    }
    return notes;
}

std::vector<OurEvent> OurEvents(const SmfFile& smf) {
    std::vector<OurEvent> ours;
    const std::size_t kindAt = 1 + kSignature.size();
    for (const SmfEvent& event : smf.Events) {
        const auto payload = event.Payload;
        if (event.Status == 0xFF && event.MetaType == kMetaSequencerSpecific &&
            payload.size() >= 1 + kSignature.size() && payload[0] == kNonCommercialId &&
            std::equal(kSignature.begin(), kSignature.end(), payload.begin() + 1)) {
            if (payload.size() <= kindAt) {
                throw PatternFormatError(
                    "its MidiTronkel pattern data is damaged (it has no version)");
            }
            ours.push_back({payload[kindAt], payload, payload.subspan(kindAt + 1)});
        }
    }
    return ours;
}

std::vector<std::uint8_t> OurEventHead(std::uint8_t kind) {
    std::vector<std::uint8_t> head(1 + kSignature.size() + 1);
    head.front() = kNonCommercialId;
    std::copy(kSignature.begin(), kSignature.end(), head.begin() + 1);
    head.back() = kind;
    return head;
}

bool SameNotes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return SameMusic(MusicOf(ReadSmf(a)), MusicOf(ReadSmf(b)));
}

bool ValidPattern(const PatternData& pattern) {
    return (pattern.Measure == 3 || pattern.Measure == 4) && BpmInRange(pattern.Bpm) &&
           std::all_of(pattern.Steps.begin(), pattern.Steps.end(), StepInLists);
}

bool PatternHasGroove(const PatternData& pattern) {
    return HasGroove(pattern);
}

std::uint8_t NotesChannel(const SmfFile& smf) {
    return ChannelOfNotes(smf);
}

}  // namespace format_parts

}  // namespace mt
