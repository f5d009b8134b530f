#include "pattern/MidiImport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "pattern/PatternFormatError.h"

namespace mt {
namespace {

// What a MIDI file without a tempo event means.
constexpr double kFileDefaultBpm = 120.0;
constexpr std::uint8_t kMetaTempo = 0x51;
constexpr std::uint8_t kMetaTimeSignature = 0x58;

std::string Count(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string BpmText(double bpm) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", bpm);
    std::string shown(text);
    while (shown.back() == '0') {
        shown.pop_back();
    }
    if (shown.back() == '.') {
        shown.pop_back();
    }
    return shown;
}

const SmfEvent* FirstMeta(const SmfFile& smf, std::uint8_t type) {
    for (const SmfEvent& event : smf.Events) {
        if (event.Status == 0xFF && event.MetaType == type) {
            return &event;
        }
    }
    return nullptr;
}

double TempoOf(const SmfFile& smf, std::vector<std::string>& notKept) {
    const SmfEvent* tempo = FirstMeta(smf, kMetaTempo);
    if (tempo == nullptr) {
        return kFileDefaultBpm;
    }
    const auto& data = tempo->Payload;
    if (data.size() != 3 || (data[0] | data[1] | data[2]) == 0) {
        throw PatternFormatError("its tempo event is damaged");
    }
    const double microseconds = data[0] << 16 | data[1] << 8 | data[2];
    // The file holds whole microseconds per quarter note, so 90 BPM arrives as 89.99996.
    const double bpm = std::round(60'000'000.0 / microseconds * 100.0) / 100.0;
    const double kept = std::clamp(bpm, static_cast<double>(kMinBpm), static_cast<double>(kMaxBpm));
    if (kept != bpm) {
        notKept.push_back("its tempo of " + BpmText(bpm) + " BPM (set to " + BpmText(kept) + ")");
    }
    return kept;
}

std::uint8_t MeasureOf(const SmfFile& smf, std::vector<std::string>& notKept) {
    const SmfEvent* signature = FirstMeta(smf, kMetaTimeSignature);
    if (signature == nullptr) {
        return 4;
    }
    const auto& data = signature->Payload;
    if (data.size() < 2) {
        throw PatternFormatError("its time signature event is damaged");
    }
    const int numerator = data[0];
    const int power = data[1];
    if (power == 2 && (numerator == 3 || numerator == 4)) {
        return static_cast<std::uint8_t>(numerator);
    }
    const std::string denominator =
        power < 16 ? std::to_string(1 << power) : "2^" + std::to_string(power);
    notKept.push_back("its time signature " + std::to_string(numerator) + "/" + denominator +
                      " (opened as 4/4)");
    return 4;
}

// The tick at which each Note On ends, by event index: its Note Off on the same channel and
// pitch, first started first ended; the file's end for a note that never ends.
std::vector<std::uint64_t> NoteEnds(const SmfFile& smf) {
    std::vector<std::uint64_t> ends(smf.Events.size(), smf.EndTick);
    std::map<int, std::deque<std::size_t>> sounding;
    for (std::size_t i = 0; i < smf.Events.size(); ++i) {
        const SmfEvent& event = smf.Events[i];
        if (event.IsNoteOn()) {
            sounding[event.Channel() * 128 + event.Data1].push_back(i);
        } else if (event.IsNoteOff()) {
            auto& started = sounding[event.Channel() * 128 + event.Data1];
            if (!started.empty()) {
                ends[started.front()] = event.Tick;
                started.pop_front();
            }
        }
    }
    return ends;
}

}  // namespace

std::optional<StepSettings> SpellNote(int note) {
    // Naturals first, then sharps; a flat only where no sharp reaches.
    for (int accidental = 0; accidental < static_cast<int>(kAccidentalItems.size()); ++accidental) {
        for (int letter = 0; letter < static_cast<int>(kLetterItems.size()); ++letter) {
            for (int octave = 0; octave < static_cast<int>(kOctaveItems.size()); ++octave) {
                if (NoteNumberOf(kLetterItems[letter], kOctaveItems[octave], accidental) == note) {
                    StepSettings step;
                    step.NoteLetter = letter;
                    step.Octave = octave;
                    step.Accidental = accidental;
                    return step;
                }
            }
        }
    }
    return std::nullopt;
}

int NearestVelocityItem(int velocity) {
    int best = 0;
    for (int item = 1; item < static_cast<int>(kVelocityItems.size()); ++item) {
        if (std::abs(VelocityOf(kVelocityItems[item]) - velocity) <
            std::abs(VelocityOf(kVelocityItems[best]) - velocity)) {
            best = item;
        }
    }
    return best;
}

int NearestDurationItem(double ms) {
    int best = 0;
    for (int item = 1; item < static_cast<int>(kDurationItems.size()); ++item) {
        if (std::abs(static_cast<double>(DurationOf(kDurationItems[item])) - ms) <
            std::abs(static_cast<double>(DurationOf(kDurationItems[best])) - ms)) {
            best = item;
        }
    }
    return best;
}

OpenedPattern ImportMidi(const SmfFile& smf) {
    OpenedPattern opened;
    PatternData& pattern = opened.Pattern;
    const double bpm = TempoOf(smf, opened.NotKept);
    pattern.Bpm = static_cast<float>(bpm);
    pattern.Measure = MeasureOf(smf, opened.NotKept);
    const std::uint64_t steps = pattern.Measure == 4 ? kStepCount : 12;
    const std::uint64_t division = smf.Division;

    int doubled = 0;
    int otherChannel = 0;
    int afterMeasure = 0;
    int tooLow = 0;
    int velocityMoved = 0;
    int lengthMoved = 0;
    const auto ends = NoteEnds(smf);
    // A file may hold hundreds of thousands of notes; each pitch is spelled once.
    static const auto spellings = [] {
        std::array<std::optional<StepSettings>, 128> table;
        for (int note = 0; note < 128; ++note) {
            table[note] = SpellNote(note);
        }
        return table;
    }();
    for (std::size_t i = 0; i < smf.Events.size(); ++i) {
        const SmfEvent& event = smf.Events[i];
        if (!event.IsNoteOn()) {
            continue;
        }
        if (event.Channel() != 0) {
            ++otherChannel;
            continue;
        }
        // The nearest sixteenth, a quarter of `division` ticks; halves round up.
        const std::uint64_t step = (8 * event.Tick + division) / (2 * division);
        if (step >= steps) {
            ++afterMeasure;
            continue;
        }
        const auto& spelled = spellings[event.Data1];
        if (!spelled) {
            ++tooLow;
            continue;
        }
        StepSettings& target = pattern.Steps[step];
        if (target.Plays) {
            ++doubled;
            continue;
        }
        target = *spelled;
        target.Plays = true;
        target.Velocity = NearestVelocityItem(event.Data2);
        velocityMoved += VelocityOf(kVelocityItems[target.Velocity]) != event.Data2 ? 1 : 0;
        const std::uint64_t length = ends[i] - event.Tick;
        const double ms = static_cast<double>(length) * 60'000.0 / (bpm * division);
        target.Duration = NearestDurationItem(ms);
        // A length counts as kept when our own file would hold the same number of ticks.
        const double chosenMs = static_cast<double>(DurationOf(kDurationItems[target.Duration]));
        lengthMoved += TicksForMs(chosenMs, bpm, smf.Division) != length ? 1 : 0;
    }

    auto& notKept = opened.NotKept;
    if (doubled > 0) {
        notKept.push_back(Count(doubled, "note on a step that already had one",
                                "notes on steps that already had one"));
    }
    if (otherChannel > 0) {
        notKept.push_back(Count(otherChannel, "note", "notes") + " on channels other than 1");
    }
    if (afterMeasure > 0) {
        notKept.push_back(Count(afterMeasure, "note", "notes") + " after the first measure");
    }
    if (tooLow > 0) {
        notKept.push_back(Count(tooLow, "note", "notes") +
                          " below the lowest note of the grid (A flat in octave 0)");
    }
    if (velocityMoved > 0) {
        notKept.push_back(Count(velocityMoved, "velocity", "velocities") +
                          " not in the velocity list (set to the nearest)");
    }
    if (lengthMoved > 0) {
        notKept.push_back(Count(lengthMoved, "note length", "note lengths") +
                          " not in the duration list (set to the nearest)");
    }
    return opened;
}

}  // namespace mt
