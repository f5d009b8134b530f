#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pattern/PatternFiles.h"
#include "pattern/platform/posix/PosixFileAccess.h"
#include "tests/pattern/PatternSamples.h"
#include "tests/settings/TempFolder.h"
#include "tests/support/RequireAll.h"

namespace mt {
namespace {

namespace fs = std::filesystem;
using test::Step;
using ::testing::ElementsAreArray;

// Debian's Python: a python3 earlier on the PATH may lack Debian's modules.
constexpr const char* kPython = "/usr/bin/python3";

// status holds what pclose returned, so 0 means the script exited normally with code 0. It stays
// -1 when popen failed.
struct ScriptRun {
    int status = -1;
    std::vector<std::string> lines;
};

ScriptRun RunPython(const std::string& script, const fs::path& file) {
    // The quotes keep a path with a space, such as "from mido.mid", one shell argument, and 2>&1
    // puts a Python traceback among the lines that a failed check prints.
    const std::string command = std::string(kPython) + " '" + MT_PATTERN_SCRIPTS + "/" + script +
                                "' '" + file.string() + "' 2>&1";
    ScriptRun run;
    FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr) {
        return run;
    }
    std::string text;
    char buffer[4096];
    // Read to the end of the output before pclose: a script still writing into a pipe closed early
    // would fail, and its status with it.
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, output)) {
        text.append(buffer, got);
    }
    run.status = ::pclose(output);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        run.lines.push_back(line);
    }
    return run;
}

class PatternMido : public ::testing::Test {
  protected:
    void SetUp() override {
        // Exit code 0 shows that this very interpreter finds mido; the redirections keep a failed
        // import's traceback out of the test output.
        const std::string probe = std::string(kPython) + " -c 'import mido' >/dev/null 2>&1";
        if (!fs::exists(kPython) || std::system(probe.c_str()) != 0) {
            CANNOT_RUN() << "needs " << kPython << " with mido (Debian package python3-mido)";
        }
    }

    std::vector<std::string> ReadWithMido(const PatternData& pattern) {
        const fs::path file = temp.path() / "saved.mid";
        SavePatternFile(files, file, pattern);
        ScriptRun run = RunPython("mido_read.py", file);
        // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void.
        // After a failed script the caller still compares whatever lines were printed.
        EXPECT_EQ(run.status, 0) << ::testing::PrintToString(run.lines);
        return run.lines;
    }

    test::TempFolder temp;
    PosixFileAccess files;
};

// With exact lengths each note is as long as its duration; the 5 s note ends where its step
// starts it again in the next measure.
TEST_F(PatternMido, ReadsTempoTimeSignatureAndEveryNoteAtItsTick) {
    PatternData pattern;
    pattern.Lengths = NoteLengths::Exact;
    pattern.Bpm = 120;                               // 480 ticks are 500 ms
    pattern.Steps[0] = Step(true, 0, 4, 0, 0, 1);    // C 4, velocity 64, 50 ms: 48 ticks
    pattern.Steps[3] = Step(true, 4, 9, 1, 10, 8);   // G sharp 9 sounds as 127; 127; 400 ms
    pattern.Steps[4] = Step(true, 0, 4, 0, 1, 0);    // C 4 again, velocity 4, 400 ms
    pattern.Steps[9] = Step(false, 3, 2, 1, 2, 3);   // not ticked: no note
    pattern.Steps[15] = Step(true, 6, 4, 0, 9, 22);  // B 4 is 59; 112; 5000 ms: 4800 ticks
    EXPECT_THAT(ReadWithMido(pattern), ElementsAreArray<std::string>({
                                           "type 0",
                                           "ticks_per_beat 480",
                                           "tracks 1",
                                           "0 time_signature 4 4",
                                           "0 tempo 500000",
                                           "0 sequencer_specific 114 125",
                                           "0 note_on 1 60 64",
                                           "48 note_off 1 60 127",
                                           "360 note_on 1 127 127",
                                           "480 note_on 1 60 4",
                                           "744 note_off 1 127 127",
                                           "864 note_off 1 60 127",
                                           "1800 note_on 1 59 112",
                                           "3720 note_off 1 59 127",
                                           "3720 end_of_track",
                                       }));
}

// As the program plays them by default, notes end at ticks (at 120 BPM every 125 ms, 120 file
// ticks), and a note of a pitch started again ends there.
TEST_F(PatternMido, ReadsEveryNoteEndedAtTheTickThatEndsItAsPlayed) {
    PatternData pattern;
    pattern.Bpm = 120;
    pattern.Steps[0] = Step(true, 0, 4, 0, 0, 1);   // C 4, 50 ms: one step
    pattern.Steps[3] = Step(true, 4, 9, 1, 10, 8);  // 127, 400 ms: four steps (at 500 ms)
    pattern.Steps[4] = Step(true, 0, 4, 0, 1, 5);   // C 4, 250 ms: three steps (at 375 ms)
    pattern.Steps[5] = Step(true, 0, 4, 0, 1, 20);  // C 4 again, 1000 ms: nine steps...
    pattern.Steps[8] = Step(true, 0, 4, 0, 2, 22);  // ...cut at the next C 4, 5 s to step 0
    EXPECT_THAT(ReadWithMido(pattern), ElementsAreArray<std::string>({
                                           "type 0",
                                           "ticks_per_beat 480",
                                           "tracks 1",
                                           "0 time_signature 4 4",
                                           "0 tempo 500000",
                                           "0 sequencer_specific 114 125",
                                           "0 note_on 1 60 64",
                                           "120 note_off 1 60 127",
                                           "360 note_on 1 127 127",
                                           "480 note_on 1 60 4",
                                           "600 note_off 1 60 127",
                                           "600 note_on 1 60 4",
                                           "840 note_off 1 127 127",
                                           "960 note_off 1 60 127",
                                           "960 note_on 1 60 8",
                                           "1920 note_off 1 60 127",
                                           "1920 end_of_track",
                                       }));
}

TEST_F(PatternMido, ReadsAThreeFourMeasureWithoutItsHiddenSteps) {
    PatternData pattern;
    pattern.Measure = 3;
    pattern.Lengths = NoteLengths::Exact;
    pattern.Bpm = 97.5f;                            // 615384.6 microseconds per quarter
    pattern.Steps[11] = Step(true, 2, 4, 0, 5, 3);  // E 4, velocity 48, 150 ms: 117 ticks
    pattern.Steps[12] = Step(true, 0, 5, 0, 0, 0);  // beyond the 3/4 measure: not played
    EXPECT_THAT(ReadWithMido(pattern), ElementsAreArray<std::string>({
                                           "type 0",
                                           "ticks_per_beat 480",
                                           "tracks 1",
                                           "0 time_signature 3 4",
                                           "0 tempo 615385",
                                           "0 sequencer_specific 114 125",
                                           "1320 note_on 1 64 48",
                                           "1437 note_off 1 64 127",
                                           "1440 end_of_track",
                                       }));
}

TEST_F(PatternMido, AFileItWroteOpensWithWhatCouldNotBeKept) {
    const fs::path file = temp.path() / "from mido.mid";
    const ScriptRun run = RunPython("mido_write.py", file);
    ASSERT_EQ(run.status, 0) << ::testing::PrintToString(run.lines);

    const OpenedPattern opened = OpenPatternFile(files, file);
    const PatternData& p = opened.Pattern;
    EXPECT_EQ(p.Bpm, 100.0f);
    EXPECT_EQ(p.Measure, 4);
    ASSERT_TRUE(p.Steps[0].Plays);
    // Steps hold positions in the item lists, so the checks look up the text at each position
    // rather than compare bare indexes.
    EXPECT_EQ(kLetterItems[p.Steps[0].NoteLetter], "C");
    EXPECT_EQ(kOctaveItems[p.Steps[0].Octave], "4");
    EXPECT_EQ(kVelocityItems[p.Steps[0].Velocity], "96");
    EXPECT_EQ(kDurationItems[p.Steps[0].Duration], "600");
    EXPECT_FALSE(p.Steps[1].Plays);
    ASSERT_TRUE(p.Steps[2].Plays);
    EXPECT_EQ(kLetterItems[p.Steps[2].NoteLetter], "D");
    EXPECT_EQ(kVelocityItems[p.Steps[2].Velocity], "80");
    EXPECT_EQ(kDurationItems[p.Steps[2].Duration], "300");
    EXPECT_EQ(NotKeptMessage(file, opened),
              "Opened \"" + file.string() +
                  "\", but the grid could not keep 1 note on a step that already had one; 1 note "
                  "on channels other than 1; 1 velocity not in the velocity list (set to the "
                  "nearest).");
}

}  // namespace
}  // namespace mt
