#include "midi/platform/DefaultMidiPlatform.h"

#include <gtest/gtest.h>

#include "midi/Midi.h"
#include "midi/platform/synth/SynthMidiPlatform.h"

namespace mt {
namespace {

bool SoundfontInstalled() {
    SynthMidiPlatformOptions options;
    options.preload = false;
    return !SynthMidiPlatform(options).Soundfont().empty();
}

// What the program lists at start: the synthesizer is device 0 whenever it can play, so the
// default device makes sound; without a soundfont it is not listed at all.
TEST(DefaultMidiPlatform, TheSynthIsDeviceZeroWhenASoundfontIsInstalled) {
    const auto platform = CreateDefaultMidiPlatform();
    const TMidiOutput out(*platform);
    int synths = 0;
    for (std::int32_t i = 0; i < out.Devices().Count(); ++i) {
        synths += out.Devices()[i].Name == "Built-in GM synth" ? 1 : 0;
    }
    if (SoundfontInstalled()) {
        ASSERT_GE(out.Devices().Count(), 1);
        EXPECT_EQ(out.Devices()[0].Name, "Built-in GM synth");
        EXPECT_EQ(synths, 1);
    } else {
        EXPECT_EQ(synths, 0);
    }
}

}  // namespace
}  // namespace mt
