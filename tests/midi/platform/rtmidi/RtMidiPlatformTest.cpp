#include "midi/platform/rtmidi/RtMidiPlatform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "tests/support/StderrCapture.h"

namespace mt {
namespace {

// These hold on any machine, whatever MIDI service it runs; the tests against a real JACK
// server are in the end-to-end tests.

TEST(RtMidiPlatformTest, EveryCodeItReturnsHasItsOwnText) {
    RtMidiPlatform platform;
    std::set<std::u16string> texts;
    for (const std::uint32_t code :
         {kMidiError, kMidiBadDeviceId, kMidiInvalidHandle, kMidiNoDriver, kMidiNoMemory,
          kMidiInvalidParam, kMidiNotReady, kMidiNoDevice}) {
        std::u16string text;
        EXPECT_EQ(platform.GetErrorText(code, text), 0u) << code;
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_LT(text.size(), 128u) << code;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 8u) << "two codes share a text";

    for (const std::uint32_t code : {0u, 3u, 70u, 1000u}) {
        std::u16string text;
        EXPECT_NE(platform.GetErrorText(code, text), 0u) << code;
    }
}

// A machine without a JACK server (and maybe without an ALSA sequencer) is the common case: the
// program must come up without a word on the terminal. RtMidi, libjack and the ALSA library
// each print their own complaint when asked to start without their service.
TEST(RtMidiPlatformTest, AnApiThatCannotStartAddsNoDeviceAndPrintsNothing) {
    // A server name nobody runs: this process finds no JACK server, whatever the machine runs.
    setenv("JACK_DEFAULT_SERVER", ("miditronkel-absent-" + std::to_string(getpid())).c_str(), 1);
    test::StderrCapture capture;
    {
        RtMidiPlatform platform;
        platform.OutGetNumDevs();
        platform.OutGetNumDevs();  // a second listing asks JACK again
    }
    EXPECT_EQ(capture.Text(), "");
}

TEST(RtMidiPlatformTest, RefusesIdentifiersAndHandlesItDoesNotKnow) {
    RtMidiPlatform platform;
    const std::uint32_t count = platform.OutGetNumDevs();
    MidiOutCaps caps;
    EXPECT_EQ(platform.OutGetDevCaps(count, caps), kMidiBadDeviceId);
    MidiOutHandle handle = 0;
    EXPECT_EQ(platform.OutOpen(handle, count), kMidiBadDeviceId);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(platform.OutShortMsg(0, 0x00643C90, kDueNow), kMidiInvalidHandle);
    EXPECT_EQ(platform.OutClose(0), kMidiInvalidHandle);
    EXPECT_EQ(platform.OutClose(12345), kMidiInvalidHandle);
}

}  // namespace
}  // namespace mt
