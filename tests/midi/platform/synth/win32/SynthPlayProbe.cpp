// Plays claves on the built-in synthesizer as the program plays a pattern (the device opened with
// the default Windows drivers, WASAPI first; each note sent at its due time with its place on the
// sequence's grid, as a tick sends it) and says which driver played them, for
// tests/midi/platform/synth/win32/synth_audio_test.sh, which records what reaches the sound
// server.
// Usage: synth_play_probe NOTES SPACING_MS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "midi/Midi.h"
#include "midi/platform/synth/SynthMidiPlatform.h"

namespace {

std::uint32_t Pack(int status, int data1, int data2) {
    return static_cast<std::uint32_t>(status | (data1 << 8) | (data2 << 16));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    if (argc != 3) {
        std::fprintf(stderr, "usage: synth_play_probe NOTES SPACING_MS\n");
        return 2;
    }
    const int notes = std::atoi(argv[1]);
    const std::chrono::milliseconds spacing(std::atoi(argv[2]));
    mt::SynthMidiPlatformOptions options;
    mt::SynthMidiPlatform synth(options);
    synth.OutChosen(0);
    if (synth.Soundfont().empty() || !synth.WaitForLoad()) {
        std::fprintf(stderr, "synth_play_probe: no soundfont beside the program\n");
        return 1;
    }
    mt::MidiOutHandle handle = 0;
    const auto opened = synth.OutOpen(handle, 0);
    if (opened != mt::kMidiOk) {
        std::fprintf(stderr, "synth_play_probe: the device did not open (%d)\n",
                     static_cast<int>(opened));
        return 1;
    }
    std::printf("driver %s\n", synth.AudioDriver().c_str());
    std::fflush(stdout);
    // Without reverb and chorus every short note ends in silence before the next.
    synth.OutShortMsg(handle, Pack(0xB9, 91, 0), mt::kDueNow);
    synth.OutShortMsg(handle, Pack(0xB9, 93, 0), mt::kDueNow);
    // A new stream may take a while to play (1.5 to 1.8 s on PulseAudio's null sink, which Wine
    // serves WASAPI through here); in the program the chosen synthesizer's stream has long been
    // running when Play is pressed.
    const auto play = std::chrono::steady_clock::now() + 3s;
    for (int i = 0; i < notes; ++i) {
        const auto due = play + i * spacing;
        std::this_thread::sleep_until(due);
        const auto dueTime = std::chrono::duration_cast<mt::DueTime>(due.time_since_epoch());
        mt::GridPosition at;
        at.Grid = 1;
        at.Start = std::chrono::duration_cast<mt::DueTime>(play.time_since_epoch());
        at.Offset = i * spacing;
        synth.OutShortMsgOnGrid(handle, Pack(0x99, 75, 100), dueTime, at);
        at.Offset += 50ms;
        synth.OutShortMsgOnGrid(handle, Pack(0x89, 75, 0), dueTime + 50ms, at);
    }
    std::this_thread::sleep_for(500ms);
    synth.OutClose(handle);
    return 0;
}
