// What the built-in synthesizer costs before its first note: loading the soundfont (fastest of
// three), and opening the device right after the platform is made (during the load, which an
// open must not wait for), after the load, and again after a close. Needs a General MIDI
// soundfont; the audio output is JACK's when a server runs (JACK_DEFAULT_SERVER), else the first
// driver that opens.
//
//     synth_open_times
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "midi/platform/synth/GmSynth.h"
#include "midi/platform/synth/SynthMidiPlatform.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

mt::MidiOutHandle TimedOpen(mt::SynthMidiPlatform& synth, const char* when) {
    const auto start = Clock::now();
    mt::MidiOutHandle handle = 0;
    const std::uint32_t result = synth.OutOpen(handle, 0);
    std::printf("open %s: %.2f ms (result %u)\n", when, MsSince(start), result);
    return handle;
}

}  // namespace

int main() {
    mt::SynthMidiPlatformOptions listing;
    listing.preload = false;
    const auto soundfont = mt::SynthMidiPlatform(listing).Soundfont();
    if (soundfont.empty()) {
        std::fprintf(stderr, "no General MIDI soundfont installed (Debian: timgm6mb-soundfont)\n");
        return 1;
    }
    double fastest = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        const mt::GmSynth synth(soundfont);
        fastest = std::min(fastest, MsSince(start));
    }
    std::printf("load %s: %.1f ms (fastest of 3)\n", soundfont.c_str(), fastest);

    {
        mt::SynthMidiPlatform synth{mt::SynthMidiPlatformOptions{}};
        const mt::MidiOutHandle handle = TimedOpen(synth, "right after start, during the load");
        synth.WaitForLoad();
        synth.OutClose(handle);
    }
    mt::SynthMidiPlatform synth{mt::SynthMidiPlatformOptions{}};
    synth.WaitForLoad();
    synth.OutClose(TimedOpen(synth, "after the load"));
    synth.OutClose(TimedOpen(synth, "again after a close"));
    return 0;
}
