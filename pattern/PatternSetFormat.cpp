/*
 * Turns a set of patterns with its selection and chain into the bytes of a one-track MIDI file,
 * and such bytes back into a set. Encoding puts our own events at tick 0 and then the song's
 * notes, which SongEvents lays out on one time line and the encoder turns into deltas. Decoding
 * gathers our events, rebuilds the slots from them, then encodes the result again and compares its
 * music with the file's; if they differ, the file's notes win. A set that is its first pattern
 * alone goes through the one-pattern encoder, and a file without a set event through the
 * one-pattern decoder.
 */
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>

#include "pattern/PatternFormat.h"
#include "pattern/PatternFormatError.h"
#include "pattern/PatternFormatParts.h"
#include "pattern/PatternSet.h"

namespace mt {
namespace {

using namespace format_parts;

constexpr std::uint8_t kMetaTimeSignature = 0x58;
constexpr std::uint8_t kMetaSequencerSpecific = 0x7F;
// A sixteenth: 480 / 4 = 120 ticks.
constexpr std::uint64_t kTicksPerStep = kPatternFileDivision / 4;
// ID, name, kind, measure, tempo: where the steps begin in a kind-1 payload.
constexpr std::size_t kStepsAt = 1 + 11 + 1 + 1 + 4;
constexpr std::size_t kStepBytes = kStepCount * 6;

// The measure's length in ticks: 16 * 120 = 1920 when Measure is 4, otherwise 12 * 120 = 1440.
std::uint64_t MeasureTicks(const PatternData& pattern) {
    return (pattern.Measure == 4 ? 16 : 12) * kTicksPerStep;
}

// Appends the payload as a meta event at delta 0, its length as a variable-length quantity. Called
// before any note is written, so our events all stand at tick 0.
void PutOurEvent(std::vector<std::uint8_t>& track, const std::vector<std::uint8_t>& payload) {
    track.insert(track.end(), {0x00, 0xFF, kMetaSequencerSpecific});
    PutVlq(track, payload.size());
    track.insert(track.end(), payload.begin(), payload.end());
}

// An event of the song's track at its tick: time signatures first, then the notes that end,
// then those that start, so a note ending where its pitch starts again never cuts the new one.
struct TimedEvent {
    // Counted from the start of the song; EncodePatternSet turns it into a delta once the events
    // are sorted.
    std::uint64_t Tick;
    int Order;
    // The message with its status byte, without a delta time.
    std::vector<std::uint8_t> Bytes;
};

// The denominator is stored as a power of two, so 0x02 means quarter notes; 24 MIDI clocks make a
// metronome click and 8 thirty-seconds a quarter. The delta time in front is left to the caller.
std::vector<std::uint8_t> TimeSignature(std::uint8_t measure) {
    return {0xFF, kMetaTimeSignature, 0x04, measure, 0x02, 24, 8};
}

// The song as the engine plays it: each measure the notes of its pattern, and a note that runs
// on into later measures ended where its pitch or its step starts again there (the song
// looping), as the engine ends a voice before it starts one of those.
std::vector<TimedEvent> SongEvents(const PatternSet& set, std::uint64_t& songTicks) {
    std::vector<int> measures = set.Chain;
    // Without a chain the song is the selected pattern's single measure.
    if (measures.empty()) {
        measures.push_back(set.Selected);
    }
    std::vector<MeasureNote> notes;
    std::vector<TimedEvent> events;
    std::uint64_t offset = 0;
    std::uint8_t measureBefore = 0;
    for (const int slot : measures) {
        const PatternData& pattern = set.Patterns[static_cast<std::size_t>(slot)];
        // A signature is written only where the measure changes: a 4/4 pattern followed by a 3/4
        // one gives an event at tick 1920. The song's first signature is left out here because
        // EncodePatternSet writes it ahead of our events.
        if (offset > 0 && pattern.Measure != measureBefore) {
            events.push_back({offset, 0, TimeSignature(pattern.Measure)});
        }
        measureBefore = pattern.Measure;
        for (MeasureNote note : MeasureNotes(pattern)) {
            note.Start += offset;
            note.End += offset;
            notes.push_back(note);
        }
        offset += MeasureTicks(pattern);
    }
    songTicks = offset;
    // The channel is the program's, the same in every pattern.
    const auto channel = static_cast<std::uint8_t>(set.Patterns[0].Channel & 0x0F);
    const auto noteOn = static_cast<std::uint8_t>(0x90 | channel);
    const auto noteOff = static_cast<std::uint8_t>(0x80 | channel);
    for (const MeasureNote& note : notes) {
        // Each note is held against all the notes of the song, itself included. A later start of
        // the same pitch or step ends it there, and so does a start in the next pass, reckoned as
        // Start + songTicks. With a song of 1920 ticks, a note from 1800 to 2100 whose pitch also
        // starts at 0 ends at 0 + 1920 = 1920. Comparing with itself keeps a note from lasting
        // longer than one pass.
        std::uint64_t end = note.End;
        for (const MeasureNote& other : notes) {
            const bool ends = other.Note == note.Note || other.Step == note.Step;
            if (!ends) {
                continue;
            }
            if (other.Start > note.Start) {
                end = std::min(end, other.Start);
            }
            end = std::min(end, other.Start + songTicks);
        }
        events.push_back({note.Start, 2, {noteOn, note.Note, note.Velocity}});
        events.push_back({end, 1, {noteOff, note.Note, 0x7F}});
    }
    // Stable, so events with the same tick and order stay as they were pushed, and the same set
    // gives the same bytes.
    std::stable_sort(events.begin(), events.end(), [](const TimedEvent& a, const TimedEvent& b) {
        return std::tie(a.Tick, a.Order) < std::tie(b.Tick, b.Order);
    });
    return events;
}

// Refuses a selection or chain entry outside the slots and a chain that is too long. It has to run
// before Selected or a chain entry is used as an index into Patterns.
PatternSet Checked(const PatternSet& set) {
    const PatternFormatError damaged("its MidiTronkel pattern data is damaged");
    if (set.Selected < 0 || set.Selected >= kPatternSlots || set.Chain.size() > kMaxChainLength ||
        std::any_of(set.Chain.begin(), set.Chain.end(),
                    [](int slot) { return slot < 0 || slot >= kPatternSlots; })) {
        throw damaged;
    }
    return set;
}

}  // namespace

bool PatternSet::BeyondFirst() const {
    if (Selected != 0 || !Chain.empty()) {
        return true;
    }
    // Slot 0 is skipped because whatever it holds fits in a file of one pattern.
    return std::any_of(Patterns.begin() + 1, Patterns.end(),
                       [](const PatternData& pattern) { return !IsEmptyPattern(pattern); });
}

PatternSet PatternSet::Of(const PatternData& pattern) {
    PatternSet set;
    // The other slots take over the pattern's tempo and note lengths too, as these are the same
    // throughout a set.
    for (PatternData& slot : set.Patterns) {
        slot = EmptyPattern(pattern.Bpm, pattern.Lengths);
    }
    set.Patterns[0] = pattern;
    return set;
}

PatternData EmptyPattern(float bpm, NoteLengths lengths) {
    PatternData pattern;
    pattern.Bpm = bpm;
    pattern.Lengths = lengths;
    return pattern;
}

bool IsEmptyPattern(const PatternData& pattern) {
    // Compared with an empty pattern of its own tempo and note lengths, so a change of those two
    // alone doesn't make a slot count as filled.
    return SameKeptSettings(pattern, EmptyPattern(pattern.Bpm, pattern.Lengths));
}

bool SameSet(const PatternSet& a, const PatternSet& b) {
    if (a.Selected != b.Selected || a.Chain != b.Chain) {
        return false;
    }
    for (std::size_t slot = 0; slot < a.Patterns.size(); ++slot) {
        if (!SameKeptSettings(a.Patterns[slot], b.Patterns[slot])) {
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> EncodePatternSet(const PatternSet& set) {
    if (!set.BeyondFirst()) {
        return EncodePatternFile(set.Patterns[0]);
    }
    // Called for its exception; the copy it returns isn't needed.
    Checked(set);
    if (!std::all_of(set.Patterns.begin(), set.Patterns.end(), ValidPattern)) {
        throw std::invalid_argument("a pattern with settings outside their lists cannot be saved");
    }
    const PatternData& selected = set.Patterns[static_cast<std::size_t>(set.Selected)];
    // The song may begin with another pattern than the selected one: with slot 0 selected and the
    // chain 2, 0, the opening time signature comes from slot 2, while tempo and settings come from
    // slot 0.
    const PatternData& first =
        set.Patterns[static_cast<std::size_t>(set.Chain.empty() ? set.Selected : set.Chain[0])];
    std::vector<std::uint8_t> track = {0x00};
    const auto signature = TimeSignature(first.Measure);
    track.insert(track.end(), signature.begin(), signature.end());
    // Microseconds per quarter note, in three bytes, high byte first: 120 BPM gives 500000,
    // written 07 A1 20. ValidPattern has already bounded the tempo, and even 10 BPM (6000000) fits
    // in 24 bits.
    const auto tempo =
        static_cast<std::uint32_t>(std::llround(60'000'000.0 / static_cast<double>(selected.Bpm)));
    track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03});
    for (int shift = 16; shift >= 0; shift -= 8) {
        track.push_back(static_cast<std::uint8_t>(tempo >> shift));
    }
    // The selected pattern first, where a program that knows only one pattern looks for it.
    const auto settings = SettingsEvent(selected);
    PutOurEvent(track, settings);
    if (PatternHasGroove(selected)) {
        AppendGrooveEvent(track, selected, static_cast<std::uint8_t>(set.Selected));
    }

    // The body is the selected slot, the chain's length and the chain's slots: slot 2 selected
    // with the chain 0, 2 gives 02 02 00 02. The decoder checks the length byte against the body's
    // size.
    std::vector<std::uint8_t> setEvent = OurEventHead(kSetKind);
    setEvent.push_back(static_cast<std::uint8_t>(set.Selected));
    setEvent.push_back(static_cast<std::uint8_t>(set.Chain.size()));
    for (const int slot : set.Chain) {
        setEvent.push_back(static_cast<std::uint8_t>(slot));
    }
    PutOurEvent(track, setEvent);

    for (int slot = 0; slot < kPatternSlots; ++slot) {
        const PatternData& pattern = set.Patterns[static_cast<std::size_t>(slot)];
        // The selected pattern is already in the kind-1 event, and the decoder refuses a slot
        // event for it. Empty slots are left out and come back as empty patterns.
        if (slot == set.Selected || IsEmptyPattern(pattern)) {
            continue;
        }
        const auto steps = SettingsEvent(pattern);
        std::vector<std::uint8_t> slotEvent = OurEventHead(kSlotKind);
        slotEvent.push_back(static_cast<std::uint8_t>(slot));
        slotEvent.push_back(pattern.Measure);
        // Only the step bytes of a kind-1 payload are reused. The slot event has its own measure
        // byte and no tempo, which the decoder takes from the selected pattern.
        slotEvent.insert(slotEvent.end(), steps.begin() + kStepsAt, steps.end());
        PutOurEvent(track, slotEvent);
        if (PatternHasGroove(pattern)) {
            AppendGrooveEvent(track, pattern, static_cast<std::uint8_t>(slot));
        }
    }

    std::uint64_t songTicks = 0;
    std::uint64_t tick = 0;
    for (const TimedEvent& event : SongEvents(set, songTicks)) {
        // The events are sorted by tick, so this unsigned subtraction can't wrap.
        PutVlq(track, event.Tick - tick);
        tick = event.Tick;
        track.insert(track.end(), event.Bytes.begin(), event.Bytes.end());
    }
    // The track ends with the song's last measure, or with the last note off if that rings on past
    // it. If the last event is at 1860 in a song of 1920 ticks, the delta is 60, which keeps the
    // closing rest.
    PutVlq(track, std::max(songTicks, tick) - tick);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});

    // A header of 6 bytes: format 0, one track, then the division. The track's length follows only
    // now because it is known once the track is complete.
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
    file.push_back(static_cast<std::uint8_t>(kPatternFileDivision >> 8));
    file.push_back(static_cast<std::uint8_t>(kPatternFileDivision & 0xFF));
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    PutBe32(file, static_cast<std::uint32_t>(track.size()));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

OpenedSet DecodePatternSet(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxPatternFileBytes) {
        throw PatternFormatError("it is larger than 1 MiB");
    }
    const SmfFile smf = ReadSmf(bytes);
    const std::vector<OurEvent> ours = OurEvents(smf);
    const bool isSet = std::any_of(ours.begin(), ours.end(),
                                   [](const OurEvent& event) { return event.Kind == kSetKind; });
    if (!isSet) {
        // A file of one pattern, of this program or another: pattern 1.
        OpenedPattern opened = DecodePatternFile(bytes);
        return {PatternSet::Of(opened.Pattern), std::move(opened.NotKept)};
    }
    const PatternFormatError damaged("its MidiTronkel pattern data is damaged");
    if (ours.front().Kind != kSettingsKind) {
        throw damaged;
    }
    // The selected pattern is read first because the slot events below borrow its tempo bytes;
    // which slot it belongs to is known only from the set event.
    const PatternData selected = ReadSettingsEvent(ours.front().Payload);
    PatternSet set = PatternSet::Of(EmptyPattern(selected.Bpm, selected.Lengths));
    std::array<bool, kPatternSlots> given{};
    bool setSeen = false;
    std::vector<std::span<const std::uint8_t>> grooves;
    for (std::size_t i = 1; i < ours.size(); ++i) {
        const OurEvent& event = ours[i];
        const auto body = event.Body;
        if (event.Kind == kSetKind) {
            // The size is tested before body[0] and body[1] are read, and must be exactly two
            // bytes plus the chain. A second set event is refused.
            if (setSeen || body.size() < 2 || body.size() != 2u + body[1] || body[0] >= 8 ||
                body[1] > kMaxChainLength) {
                throw damaged;
            }
            setSeen = true;
            set.Selected = body[0];
            set.Chain.assign(body.begin() + 2, body.end());
        } else if (event.Kind == kSlotKind) {
            // `given` marks the slots already read, so two events for one slot count as damage.
            if (body.size() != 2 + kStepBytes || body[0] >= kPatternSlots || given[body[0]]) {
                throw damaged;
            }
            given[body[0]] = true;
            // Read as a kind-1 event of the selected pattern's tempo, which checks every choice.
            std::vector<std::uint8_t> payload = OurEventHead(kSettingsKind);
            payload.push_back(body[1]);
            payload.insert(payload.end(), ours.front().Payload.begin() + kStepsAt - 4,
                           ours.front().Payload.begin() + kStepsAt);
            payload.insert(payload.end(), body.begin() + 2, body.end());
            set.Patterns[body[0]] = ReadSettingsEvent(payload);
        } else if (event.Kind == kGrooveKind) {
            // Held back, as a groove may come before its slot's pattern, and storing that pattern
            // later would overwrite it.
            grooves.push_back(event.Payload);
        } else if (event.Kind != kSettingsKind) {
            throw PatternFormatError("it holds MidiTronkel pattern data of an unknown version (" +
                                     std::to_string(event.Kind) +
                                     "); a newer MidiTronkel may be able to open it");
        } else {
            // Reached for a second kind-1 event, since the loop starts after the first.
            throw damaged;
        }
    }
    set = Checked(set);
    // The selected pattern comes from the kind-1 event; a slot event for the same slot would be a
    // second, competing copy.
    if (given[static_cast<std::size_t>(set.Selected)]) {
        throw damaged;
    }
    set.Patterns[static_cast<std::size_t>(set.Selected)] = selected;
    for (PatternData& pattern : set.Patterns) {
        pattern.Bpm = selected.Bpm;
    }
    for (std::size_t slot = 0; slot < given.size(); ++slot) {
        if (slot != static_cast<std::size_t>(set.Selected) && !given[slot]) {
            set.Patterns[slot] = EmptyPattern(selected.Bpm, selected.Lengths);
        }
    }
    // Each groove to its slot's pattern, once every pattern is in its slot.
    for (const auto payload : grooves) {
        ApplyGrooveEvent(payload, set.Patterns);
    }
    // The channel isn't among our events' settings, so it is taken from the notes and given to
    // every slot, before the set is encoded again for the comparison.
    const std::uint8_t channel = NotesChannel(smf);
    for (PatternData& pattern : set.Patterns) {
        pattern.Channel = channel;
    }
    // Another program may have kept our events while the user changed the notes there; then
    // the notes are what the user wants, taken as pattern 1.
    if (SameNotes(bytes, EncodePatternSet(set))) {
        return {set, {}};
    }
    OpenedPattern opened = DecodePatternFile(bytes);
    return {PatternSet::Of(opened.Pattern), std::move(opened.NotKept)};
}

}  // namespace mt
