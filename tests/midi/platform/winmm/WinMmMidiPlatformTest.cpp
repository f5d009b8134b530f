#include "midi/platform/winmm/WinMmMidiPlatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/Utf16.h"
#include "midi/Midi.h"
#include "midi/MidiInputQueue.h"
#include "midi/platform/winmm/WinMmFunctions.h"

namespace mt {
namespace {

// Every code a MIDI output function of the library returns, as the device set names them.
constexpr std::uint32_t kOutputCodes[] = {
    kMidiError,    kMidiBadDeviceId,  kMidiAllocated, kMidiInvalidHandle, kMidiNoDriver,
    kMidiNoMemory, kMidiInvalidParam, kMidiNotReady,  kMidiNoDevice,
};

// The real library. Under Wine, and on a Windows machine without MIDI hardware or software
// synthesizer, it lists no device; the tests hold wherever devices exist too.
class WinMmSystemTest : public ::testing::Test {
  protected:
    WinMmMidiPlatform platform;
};

TEST_F(WinMmSystemTest, TheSetListsWhatTheSystemCounts) {
    const std::uint32_t count = platform.OutGetNumDevs();
    TMidiOutput set(platform);
    ASSERT_EQ(set.Devices().Count(), static_cast<std::int32_t>(count));
    for (std::int32_t i = 0; i < set.Devices().Count(); ++i) {
        EXPECT_FALSE(set.Devices()[i].Name.empty()) << "device " << i;
        EXPECT_EQ(set.DeviceHandle(i), 0u) << "listing opens nothing";
    }
    MidiOutCaps caps;
    caps.szPname[0] = u'x';
    EXPECT_EQ(platform.OutGetDevCaps(count, caps), kMidiBadDeviceId);
    EXPECT_EQ(caps.szPname[0], u'x') << "a refused read leaves the record alone";
}

TEST_F(WinMmSystemTest, EveryOutputCodeHasATextThatTheSetRaises) {
    TMidiOutput set(platform);
    for (const std::uint32_t code : kOutputCodes) {
        std::u16string text;
        ASSERT_EQ(platform.GetErrorText(code, text), kMidiOk) << "code " << code;
        EXPECT_FALSE(text.empty()) << "code " << code;
        EXPECT_EQ(text.find(u'\0'), std::u16string::npos) << "code " << code;
        EXPECT_LT(text.size(), 128u) << "the set's buffer would cut the text of code " << code;

        std::string raised;
        try {
            set.CheckResult(code);
        } catch (const Exception& error) {
            raised = error.what();
        }
        // What the user reads is the system's own text for the code.
        EXPECT_EQ(raised, Utf16ToUtf8(text)) << "code " << code;
        EXPECT_EQ(set.LastResult(), code);
    }
    // Two codes, two texts: the lookup is by code, not one text for every failure.
    std::u16string badId;
    std::u16string invalidHandle;
    platform.GetErrorText(kMidiBadDeviceId, badId);
    platform.GetErrorText(kMidiInvalidHandle, invalidHandle);
    EXPECT_NE(badId, invalidHandle);
}

TEST_F(WinMmSystemTest, ACodeWithoutTextIsRefusedAndTheSetRaisesNothing) {
    for (const std::uint32_t code : {std::uint32_t{kMidiNoAudioOutput}, std::uint32_t{12345}}) {
        std::u16string text = u"kept";
        EXPECT_NE(platform.GetErrorText(code, text), kMidiOk) << "code " << code;
        EXPECT_EQ(text, u"kept");

        TMidiOutput set(platform);
        EXPECT_NO_THROW(set.CheckResult(code));
        EXPECT_EQ(set.LastResult(), code);
    }
}

TEST_F(WinMmSystemTest, TheSystemRefusesWhatIsNotThere) {
    const std::uint32_t missing = platform.OutGetNumDevs();
    MidiOutHandle handle = 0;
    EXPECT_EQ(platform.OutOpen(handle, missing), kMidiBadDeviceId);
    EXPECT_EQ(handle, 0u) << "a refused open hands out no handle";
    EXPECT_EQ(platform.OutShortMsg(0, 0x00643C90, kDueNow), kMidiInvalidHandle);
    EXPECT_EQ(platform.OutClose(0), kMidiInvalidHandle);

    std::vector<std::string> sources{"stale"};
    EXPECT_EQ(platform.InGetSources(sources), kMidiOk);
    EXPECT_EQ(sources.size(), static_cast<std::size_t>(midiInGetNumDevs()));
    MidiInputQueue queue;
    MidiInHandle input = 0;
    EXPECT_EQ(platform.InOpen(input, "no such source", queue), kMidiBadDeviceId);
    EXPECT_EQ(input, 0u);
    EXPECT_EQ(platform.InStatus(1), kMidiInvalidHandle);
    EXPECT_EQ(platform.InClose(1), kMidiInvalidHandle);
}

// Stand-ins for the library's functions: a device list the test writes, and a log of the exact
// arguments each call received. Function pointers carry no state, so it lives here.
struct FakeLibrary {
    static inline std::vector<std::u16string> names;   // each up to 32 units, as the record holds
    static inline MMRESULT result = MMSYSERR_NOERROR;  // of the next call that can fail
    static inline std::vector<std::string> log;
    static inline HMIDIOUT nextHandle = nullptr;

    static void Reset() {
        names.clear();
        result = MMSYSERR_NOERROR;
        log.clear();
        // Above 4 GiB, so that a handle cut to 32 bits on its way would show.
        nextHandle = reinterpret_cast<HMIDIOUT>(std::uintptr_t{0x00007FF612345678});
    }
    static std::string Hex(std::uintptr_t value) {
        char text[24];
        std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
        return text;
    }

    static UINT WINAPI GetNumDevs() { return static_cast<UINT>(names.size()); }
    static MMRESULT WINAPI GetDevCaps(UINT_PTR id, LPMIDIOUTCAPSW caps, UINT size) {
        log.push_back("DevCaps " + std::to_string(id) + " size " + std::to_string(size));
        if (result != MMSYSERR_NOERROR) {
            return result;
        }
        if (id >= names.size()) {
            return MMSYSERR_BADDEVICEID;
        }
        *caps = MIDIOUTCAPSW{};
        std::copy(names[id].begin(), names[id].end(), caps->szPname);
        return MMSYSERR_NOERROR;
    }
    static MMRESULT WINAPI Open(LPHMIDIOUT handle, UINT id, DWORD_PTR callback, DWORD_PTR instance,
                                DWORD flags) {
        log.push_back("Open " + std::to_string(id) + " " + Hex(callback) + " " + Hex(instance) +
                      " " + Hex(flags));
        if (result != MMSYSERR_NOERROR) {
            return result;
        }
        *handle = nextHandle;
        return MMSYSERR_NOERROR;
    }
    static MMRESULT WINAPI ShortMsg(HMIDIOUT handle, DWORD message) {
        log.push_back("ShortMsg " + Hex(reinterpret_cast<std::uintptr_t>(handle)) + " " +
                      Hex(message));
        return result;
    }
    static MMRESULT WINAPI Close(HMIDIOUT handle) {
        log.push_back("Close " + Hex(reinterpret_cast<std::uintptr_t>(handle)));
        return result;
    }
    static MMRESULT WINAPI GetErrorText(MMRESULT code, LPWSTR text, UINT size) {
        log.push_back("ErrorText " + std::to_string(code) + " size " + std::to_string(size));
        if (code != MMSYSERR_ALLOCATED) {
            return MMSYSERR_BADERRNUM;
        }
        const wchar_t message[] = L"In use\0not this";
        std::copy(std::begin(message), std::end(message), text);
        return MMSYSERR_NOERROR;
    }

    // The input side: sources the test lists, and the callback the last open was given, which
    // the test calls as the library's thread would.
    static inline std::vector<std::u16string> sources;
    static inline MMRESULT openResult = MMSYSERR_NOERROR;
    static inline MMRESULT startResult = MMSYSERR_NOERROR;
    static inline DWORD_PTR callback = 0;
    static inline DWORD_PTR callbackInstance = 0;
    static inline HMIDIIN nextInput = nullptr;

    static void ResetInputs() {
        sources.clear();
        openResult = MMSYSERR_NOERROR;
        startResult = MMSYSERR_NOERROR;
        callback = 0;
        callbackInstance = 0;
        nextInput = reinterpret_cast<HMIDIIN>(std::uintptr_t{0x00007FF687654321});
    }
    static void Call(UINT message, DWORD_PTR first, DWORD_PTR second = 0) {
        reinterpret_cast<void(CALLBACK*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR)>(callback)(
            nextInput, message, callbackInstance, first, second);
    }
    static UINT WINAPI InGetNumDevs() { return static_cast<UINT>(sources.size()); }
    static MMRESULT WINAPI InGetDevCaps(UINT_PTR id, LPMIDIINCAPSW caps, UINT size) {
        if (id >= sources.size() || size != sizeof(MIDIINCAPSW)) {
            return MMSYSERR_BADDEVICEID;
        }
        *caps = MIDIINCAPSW{};
        std::copy(sources[id].begin(), sources[id].end(), caps->szPname);
        return MMSYSERR_NOERROR;
    }
    static MMRESULT WINAPI InOpen(LPHMIDIIN handle, UINT id, DWORD_PTR function, DWORD_PTR instance,
                                  DWORD flags) {
        log.push_back("InOpen " + std::to_string(id) + " " + Hex(flags));
        if (openResult != MMSYSERR_NOERROR) {
            return openResult;
        }
        callback = function;
        callbackInstance = instance;
        *handle = nextInput;
        return MMSYSERR_NOERROR;
    }
    static MMRESULT WINAPI InStart(HMIDIIN handle) {
        log.push_back("InStart " + Hex(reinterpret_cast<std::uintptr_t>(handle)));
        return startResult;
    }
    static MMRESULT WINAPI InReset(HMIDIIN handle) {
        log.push_back("InReset " + Hex(reinterpret_cast<std::uintptr_t>(handle)));
        return MMSYSERR_NOERROR;
    }
    static MMRESULT WINAPI InClose(HMIDIIN handle) {
        log.push_back("InClose " + Hex(reinterpret_cast<std::uintptr_t>(handle)));
        return MMSYSERR_NOERROR;
    }

    static WinMmFunctions Functions() {
        WinMmFunctions functions;
        functions.GetNumDevs = &GetNumDevs;
        functions.GetDevCaps = &GetDevCaps;
        functions.Open = &Open;
        functions.ShortMsg = &ShortMsg;
        functions.Close = &Close;
        functions.GetErrorText = &GetErrorText;
        functions.InGetNumDevs = &InGetNumDevs;
        functions.InGetDevCaps = &InGetDevCaps;
        functions.InOpen = &InOpen;
        functions.InStart = &InStart;
        functions.InReset = &InReset;
        functions.InClose = &InClose;
        return functions;
    }
};

class WinMmCallTest : public ::testing::Test {
  protected:
    WinMmCallTest() {
        FakeLibrary::Reset();
        FakeLibrary::ResetInputs();
    }
    WinMmMidiPlatform platform{FakeLibrary::Functions()};
};

TEST_F(WinMmCallTest, NamesAreReadFromTheWholeRecord) {
    const std::u16string full = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00E4bcdef";  // 32 units, no NUL
    ASSERT_EQ(full.size(), 32u);
    FakeLibrary::names = {u"Microsoft GS Wavetable Synth", full, u"Port"};
    TMidiOutput set(platform);

    ASSERT_EQ(set.Devices().Count(), 3);
    EXPECT_EQ(set.Devices()[0].Name, "Microsoft GS Wavetable Synth");
    EXPECT_EQ(set.Devices()[1].Name,
              "ABCDEFGHIJKLMNOPQRSTUVWXYZ\xC3\xA4"
              "bcdef");
    EXPECT_EQ(set.Devices()[2].Name, "Port");
    // The caps name is all the system names a device by, so it also finds it again.
    EXPECT_EQ(set.Devices()[1].PortName, set.Devices()[1].Name);
    EXPECT_EQ(FakeLibrary::log, (std::vector<std::string>{"DevCaps 0 size 84", "DevCaps 1 size 84",
                                                          "DevCaps 2 size 84"}));
}

// The word the set packs reaches the library unchanged, on the handle the library handed out.
TEST_F(WinMmCallTest, MessagesReachTheLibraryAsPackedOnTheHandleItGave) {
    FakeLibrary::names = {u"A", u"B"};
    TMidiOutput set(platform);
    FakeLibrary::log.clear();

    set.SendShort(1, 0x90, 60, 100);
    set.SendShort(1, 0x80, 60, 127);
    set.CloseDevice(1);

    EXPECT_EQ(FakeLibrary::log, (std::vector<std::string>{
                                    "Open 1 0x0 0x0 0x0",  // no callback: CALLBACK_NULL is 0
                                    "ShortMsg 0x7FF612345678 0x643C90",
                                    "ShortMsg 0x7FF612345678 0x7F3C80",
                                    "Close 0x7FF612345678",
                                }));
}

TEST_F(WinMmCallTest, RefusalsPassTheLibrarysCodeThrough) {
    FakeLibrary::names = {u"A"};
    FakeLibrary::result = MMSYSERR_ALLOCATED;
    MidiOutCaps caps;
    caps.szPname[0] = u'x';
    EXPECT_EQ(platform.OutGetDevCaps(0, caps), kMidiAllocated);
    EXPECT_EQ(caps.szPname[0], u'x');
    MidiOutHandle handle = 0;
    EXPECT_EQ(platform.OutOpen(handle, 0), kMidiAllocated);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(platform.OutShortMsg(0x10, 0x90, kDueNow), kMidiAllocated);
    EXPECT_EQ(platform.OutClose(0x10), kMidiAllocated);
}

TEST_F(WinMmCallTest, ErrorTextsEndAtTheirNulAndARefusalLeavesTheTextAlone) {
    std::u16string text = u"kept";
    EXPECT_EQ(platform.GetErrorText(kMidiNoMemory, text),
              static_cast<std::uint32_t>(MMSYSERR_BADERRNUM));
    EXPECT_EQ(text, u"kept");
    EXPECT_EQ(platform.GetErrorText(kMidiAllocated, text), kMidiOk);
    EXPECT_EQ(text, u"In use");
    EXPECT_EQ(FakeLibrary::log.back(), "ErrorText 4 size " + std::to_string(MAXERRORLENGTH));
}

// A keyboard or a clock source as the library delivers it: each packed word becomes the message
// of its own length, stamped on the library's thread on the clock due times are on; what is not
// a short message (opening, closing, system exclusive) queues nothing.
TEST_F(WinMmCallTest, AnOpenSourceDeliversEveryShortMessageStampedWhereItArrived) {
    const std::u16string full = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00E4bcdef";  // 32 units, no NUL
    FakeLibrary::sources = {u"Pads", full};
    std::vector<std::string> names;
    ASSERT_EQ(platform.InGetSources(names), kMidiOk);
    ASSERT_EQ(names, (std::vector<std::string>{"Pads",
                                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ\xC3\xA4"
                                               "bcdef"}));

    MidiInputQueue queue;
    MidiInHandle handle = 0;
    ASSERT_EQ(platform.InOpen(handle, names[1], queue), kMidiOk);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(FakeLibrary::log,
              (std::vector<std::string>{"InOpen 1 " + FakeLibrary::Hex(CALLBACK_FUNCTION),
                                        "InStart 0x7FF687654321"}));
    EXPECT_EQ(platform.InStatus(handle), kMidiOk);

    const auto before =
        std::chrono::duration_cast<DueTime>(std::chrono::steady_clock::now().time_since_epoch());
    FakeLibrary::Call(MIM_OPEN, 0);
    FakeLibrary::Call(MIM_DATA, 0x00643C90, 17);  // Note On 60, velocity 100
    FakeLibrary::Call(MIM_DATA, 0x000000F8);      // Timing Clock
    FakeLibrary::Call(MIM_DATA, 0x000005C0);      // Program Change 5
    FakeLibrary::Call(MIM_DATA, 0x00001AF2);      // Song Position Pointer 26
    FakeLibrary::Call(MIM_DATA, 0x007F40B0);      // Control Change 64, 127
    FakeLibrary::Call(MIM_LONGDATA, 0);
    FakeLibrary::Call(MIM_DATA, 0x000000F0);  // a lone system exclusive start
    FakeLibrary::Call(MIM_CLOSE, 0);
    const auto after =
        std::chrono::duration_cast<DueTime>(std::chrono::steady_clock::now().time_since_epoch());

    struct Expected {
        std::uint8_t status, data1, data2;
    };
    const Expected expected[] = {
        {0x90, 60, 100}, {0xF8, 0, 0}, {0xC0, 5, 0}, {0xF2, 26, 0}, {0xB0, 64, 127}};
    for (const Expected& want : expected) {
        MidiInputMessage got;
        ASSERT_TRUE(queue.Pop(got)) << "status " << int{want.status};
        EXPECT_EQ(got.Status, want.status);
        EXPECT_EQ(got.Data1, want.data1);
        EXPECT_EQ(got.Data2, want.data2);
        EXPECT_FALSE(got.HasFrame);
        EXPECT_GE(got.Arrival, before);
        EXPECT_LE(got.Arrival, after);
    }
    MidiInputMessage extra;
    EXPECT_FALSE(queue.Pop(extra));
}

// A source is gone once the system lists none of its name (an unplugged device says nothing on
// its handle); closing stops the library's thread (reset, close) whatever became of the device.
TEST_F(WinMmCallTest, ASourceIsGoneWhenNoLongerListedAndClosingResetsAndClosesIt) {
    FakeLibrary::sources = {u"Pads", u"Keys"};
    MidiInputQueue queue;
    MidiInHandle handle = 0;
    ASSERT_EQ(platform.InOpen(handle, "Keys", queue), kMidiOk);
    FakeLibrary::sources = {u"Keys2", u"Pads"};
    EXPECT_EQ(platform.InStatus(handle), kMidiNoDevice);
    FakeLibrary::sources = {u"Pads", u"Keys"};
    EXPECT_EQ(platform.InStatus(handle), kMidiOk) << "listed again under its name";

    FakeLibrary::log.clear();
    EXPECT_EQ(platform.InClose(handle), kMidiOk);
    EXPECT_EQ(FakeLibrary::log,
              (std::vector<std::string>{"InReset 0x7FF687654321", "InClose 0x7FF687654321"}));
    EXPECT_EQ(platform.InStatus(handle), kMidiInvalidHandle);
    EXPECT_EQ(platform.InClose(handle), kMidiInvalidHandle);
}

TEST_F(WinMmCallTest, RefusedOpensHandOutNothingAndLeaveNothingOpen) {
    FakeLibrary::sources = {u"Pads"};
    MidiInputQueue queue;
    MidiInHandle handle = 0;
    EXPECT_EQ(platform.InOpen(handle, "Keys", queue), kMidiBadDeviceId);
    EXPECT_TRUE(FakeLibrary::log.empty()) << "nothing is opened for a name not listed";

    FakeLibrary::openResult = MMSYSERR_ALLOCATED;
    EXPECT_EQ(platform.InOpen(handle, "Pads", queue), kMidiAllocated);
    EXPECT_EQ(handle, 0u);

    FakeLibrary::openResult = MMSYSERR_NOERROR;
    FakeLibrary::startResult = MMSYSERR_NODRIVER;
    FakeLibrary::log.clear();
    EXPECT_EQ(platform.InOpen(handle, "Pads", queue), kMidiNoDriver);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(FakeLibrary::log.back(), "InClose 0x7FF687654321") << "a source that cannot start "
                                                                    "is closed again";
}

TEST_F(WinMmCallTest, InputsStillOpenAreClosedWithThePlatform) {
    FakeLibrary::sources = {u"Pads"};
    MidiInputQueue queue;
    {
        WinMmMidiPlatform own{FakeLibrary::Functions()};
        MidiInHandle handle = 0;
        ASSERT_EQ(own.InOpen(handle, "Pads", queue), kMidiOk);
        FakeLibrary::log.clear();
    }
    EXPECT_EQ(FakeLibrary::log,
              (std::vector<std::string>{"InReset 0x7FF687654321", "InClose 0x7FF687654321"}));
}

}  // namespace
}  // namespace mt
