// The JACK back end where no server runs; the tests against a real server are in the end-to-end
// tests.
#include "midi/platform/jack/JackMidiPlatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "base/Utf16.h"
#include "tests/support/StderrCapture.h"

namespace mt {
namespace {

// A server name nobody runs: this process finds no JACK server, whatever the machine runs.
void NoServer() {
    setenv("JACK_DEFAULT_SERVER", ("miditronkel-absent-" + std::to_string(getpid())).c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
}

TEST(JackMidiPlatform, EveryCodeItReturnsHasItsOwnText) {
    JackMidiPlatform platform;
    std::set<std::u16string> texts;
    for (const std::uint32_t code :
         {kMidiError, kMidiBadDeviceId, kMidiAllocated, kMidiInvalidHandle, kMidiNoDriver,
          kMidiNoMemory, kMidiInvalidParam, kMidiNotReady, kMidiNoDevice}) {
        std::u16string text;
        EXPECT_EQ(platform.GetErrorText(code, text), 0u) << code;
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_LT(text.size(), 128u) << code;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 9u) << "two codes share a text";
    for (const std::uint32_t code : {0u, 3u, 70u, 1000u}) {
        std::u16string text;
        EXPECT_NE(platform.GetErrorText(code, text), 0u) << code;
    }
}

// A full queue refuses the send at once (it never waits for the server's thread); the user
// reads why.
TEST(JackMidiPlatform, AFullQueueIsRefusedWithATextThatSaysWhy) {
    JackMidiPlatform platform;
    std::u16string text;
    ASSERT_EQ(platform.GetErrorText(kMidiNotReady, text), 0u);
    EXPECT_THAT(Utf16ToUtf8(text), ::testing::HasSubstr("too many are waiting"));
}

// A machine without a JACK server is the common case: the program must come up without a word
// on the terminal, and libjack prints its own complaint when a client finds no server.
TEST(JackMidiPlatform, WithoutAServerThereAreNoDevicesAndNothingIsPrinted) {
    NoServer();
    test::StderrCapture capture;
    {
        JackMidiPlatform platform;
        EXPECT_EQ(platform.OutGetNumDevs(), 0u);
        EXPECT_EQ(platform.OutGetNumDevs(), 0u);  // a second listing asks the server again
        MidiOutHandle handle = 0;
        EXPECT_EQ(platform.OutOpen(handle, 0), kMidiBadDeviceId);
        EXPECT_EQ(handle, 0u);
    }
    EXPECT_EQ(capture.Text(), "");
}

// The transport switches say why they cannot be on, and nothing is printed meanwhile.
TEST(JackMidiPlatform, WithoutAServerTheTransportCannotBeFollowedOrLedAndSaysWhy) {
    NoServer();
    test::StderrCapture capture;
    {
        JackMidiPlatform platform;
        const std::shared_ptr<Transport> transport = platform.TransportControl();
        ASSERT_NE(transport, nullptr);
        EXPECT_EQ(platform.TransportControl(), transport) << "one transport a platform";
        EXPECT_FALSE(transport->Watch(true));
        EXPECT_EQ(transport->Reason(), "No JACK server is running.");
        TransportSnapshot reading;
        EXPECT_FALSE(transport->Read(reading));
        EXPECT_EQ(transport->BecomeMaster(false), Transport::MasterResult::Failed);
        EXPECT_EQ(transport->Reason(), "No JACK server is running.");
        EXPECT_FALSE(transport->IsMaster());
        transport->Start();  // nowhere to go: nothing happens, nothing throws
        transport->Stop();
    }
    EXPECT_EQ(capture.Text(), "");
}

TEST(JackMidiPlatform, RefusesIdentifiersAndHandlesItDoesNotKnow) {
    NoServer();
    JackMidiPlatform platform;
    MidiOutCaps caps;
    EXPECT_EQ(platform.OutGetDevCaps(0, caps), kMidiBadDeviceId);
    EXPECT_EQ(platform.OutShortMsg(0, 0x00643C90, kDueNow), kMidiInvalidHandle);
    EXPECT_EQ(platform.OutShortMsg(7, 0x00643C90, kDueNow), kMidiInvalidHandle);
    EXPECT_EQ(platform.OutClose(0), kMidiInvalidHandle);
    EXPECT_EQ(platform.OutClose(12345), kMidiInvalidHandle);
}

}  // namespace
}  // namespace mt
