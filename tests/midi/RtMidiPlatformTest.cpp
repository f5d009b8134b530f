#include "RtMidiPlatform.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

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

TEST(RtMidiPlatformTest, RefusesIdentifiersAndHandlesItDoesNotKnow) {
    RtMidiPlatform platform;
    const std::uint32_t count = platform.OutGetNumDevs();
    MidiOutCaps caps;
    EXPECT_EQ(platform.OutGetDevCaps(count, caps), kMidiBadDeviceId);
    MidiOutHandle handle = 0;
    EXPECT_EQ(platform.OutOpen(handle, count), kMidiBadDeviceId);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(platform.OutShortMsg(0, 0x00643C90), kMidiInvalidHandle);
    EXPECT_EQ(platform.OutClose(0), kMidiInvalidHandle);
    EXPECT_EQ(platform.OutClose(12345), kMidiInvalidHandle);
}

}  // namespace
}  // namespace mt
