// The JACK output's promises about the server, on a server of the test's own: a send never waits
// for it, a receiver that restarts is connected again, and a server that hangs never holds up
// the end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "midi/platform/jack/JackMidiPlatform.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/e2e/NoteLedger.h"
#include "tests/support/JackTestServer.h"

namespace mt {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Messages = std::vector<Bytes>;
using Clock = std::chrono::steady_clock;

// Only bounds how long a failing test waits; messages arrive within a few periods.
constexpr auto kArrival = 3000ms;
// 21 ms at 48 kHz: a server tuned for few overruns, where a wait for the server's cycle costs
// most.
constexpr int kPeriodFrames = 1024;
constexpr auto kPeriod = std::chrono::microseconds(kPeriodFrames * 1000000LL / 48000);

constexpr std::uint32_t NoteOn(int pitch) {
    return 0x90u | (static_cast<std::uint32_t>(pitch) << 8) | (100u << 16);
}
constexpr std::uint32_t NoteOff(int pitch) {
    return 0x80u | (static_cast<std::uint32_t>(pitch) << 8) | (127u << 16);
}

// The listed device whose full name is name; fails the test when there is none.
std::uint32_t DeviceNamed(JackMidiPlatform& platform, const std::string& name) {
    const std::uint32_t count = platform.OutGetNumDevs();
    for (std::uint32_t id = 0; id < count; ++id) {
        std::string full;
        if (platform.OutGetPortName(id, full) == kMidiOk && full == name) {
            return id;
        }
    }
    ADD_FAILURE() << name << " is not among the devices";
    return count;
}

// Whether got is sent with some messages left out, in the same order.
bool Subsequence(const Messages& got, const Messages& sent) {
    std::size_t at = 0;
    for (const Bytes& message : sent) {
        if (at < got.size() && got[at] == message) {
            ++at;
        }
    }
    return at == got.size();
}

// A JACK client of the test's own, to look at the graph as another program sees it.
class GraphView {
  public:
    GraphView() : client_(jack_client_open("miditronkel-view", JackNoStartServer, nullptr)) {}
    ~GraphView() {
        if (client_ != nullptr) {
            jack_client_close(client_);
        }
    }
    GraphView(const GraphView&) = delete;
    GraphView& operator=(const GraphView&) = delete;

    bool Open() const { return client_ != nullptr; }
    // The MIDI output ports of the program's client.
    std::vector<std::string> OwnOutputs() const {
        std::vector<std::string> names;
        const char** ports =
            jack_get_ports(client_, "^MidiTronkel", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
        for (const char** port = ports; port != nullptr && *port != nullptr; ++port) {
            names.emplace_back(*port);
        }
        jack_free(ports);
        return names;
    }

  private:
    jack_client_t* client_;
};

class JackOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<test::JackTestServer>(kPeriodFrames);
        if (!server->Running()) {
            GTEST_SKIP() << "no JACK server for this test: " << server->Reason();
        }
    }

    // The receiver's part as far as the JACK graph lets it: all of it unless the server logged
    // an overrun (a client not finished in time loses its cycle's messages).
    void ExpectReceived(test::JackMidiReceiver& receiver, const Messages& sent) {
        const Messages got = receiver.WaitFor(sent.size(), kArrival);
        EXPECT_TRUE(Subsequence(got, sent)) << "the receiver got what was not sent";
        if (server->Log().find("was not finished") == std::string::npos) {
            EXPECT_EQ(got, sent);
        }
    }

    std::unique_ptr<test::JackTestServer> server;
};

// Picking another device while playing closes the old one "later": its queue must still go out
// at its frames, and the port goes after it. Nothing of that may hold up the tick: every call a
// tick or a pick makes returns within a period of the server, whatever the server is doing.
// Finishing the close inside a send waited for two cycle ends (one to two periods) and two
// requests; what is left is the call's own work (starting the port's worker thread takes a
// millisecond or two under the sanitizers) and what a busy machine adds, hence the margin.
TEST_F(JackOutput, NoCallWaitsForTheServerWhileDevicesAreSwitchedDuringPlay) {
    test::JackMidiReceiver first("miditronkel-first");
    test::JackMidiReceiver second("miditronkel-second");
    JackMidiPlatform platform;
    const std::uint32_t ids[] = {DeviceNamed(platform, first.PortName()),
                                 DeviceNamed(platform, second.PortName())};

    Clock::duration longest{};
    std::string slowest;
    const auto timed = [&](const char* what, auto&& call) {
        const auto start = Clock::now();
        const std::uint32_t result = call();
        const auto took = Clock::now() - start;
        if (took > longest) {
            longest = took;
            slowest = what;
        }
        return result;
    };

    Messages sent[2];
    constexpr int kSwitches = 16;
    constexpr int kTicksPerDevice = 15;  // 150 ms: the closed port's queue goes out meanwhile
    for (int pick = 0; pick < kSwitches; ++pick) {
        const int device = pick % 2;
        MidiOutHandle handle = 0;
        ASSERT_EQ(timed("OutOpen", [&] { return platform.OutOpen(handle, ids[device]); }), kMidiOk);
        for (int tick = 0; tick < kTicksPerDevice; ++tick) {
            // A note a tick, each ended by the next tick, the last by the pick.
            const int pitch = 60 + tick % 12;
            ASSERT_EQ(timed("OutShortMsg",
                            [&] { return platform.OutShortMsg(handle, NoteOn(pitch), kDueNow); }),
                      kMidiOk);
            sent[device].push_back(Bytes{0x90, static_cast<std::uint8_t>(pitch), 100});
            std::this_thread::sleep_for(10ms);  // the tick's pace, not a wait for anything
            ASSERT_EQ(timed("OutShortMsg",
                            [&] { return platform.OutShortMsg(handle, NoteOff(pitch), kDueNow); }),
                      kMidiOk);
            sent[device].push_back(Bytes{0x80, static_cast<std::uint8_t>(pitch), 127});
        }
        ASSERT_EQ(timed("OutClose", [&] { return platform.OutClose(handle); }), kMidiOk);
    }

    EXPECT_LT(longest, kPeriod * 3 / 4)
        << slowest << " took "
        << std::chrono::duration_cast<std::chrono::microseconds>(longest).count() << " µs";
    ExpectReceived(first, sent[0]);
    ExpectReceived(second, sent[1]);
}

// A receiver that ends and starts again under the same name (a synthesizer restarted) has a new
// port; the connection went with the old one. The next send connects the new one, without a
// second port of ours, whether or not a send was refused while it was away.
TEST_F(JackOutput, AReceiverThatRestartsIsConnectedAgainByTheNextSend) {
    GraphView view;
    ASSERT_TRUE(view.Open());
    auto receiver = std::make_unique<test::JackMidiReceiver>("miditronkel-restarting");
    const std::string name = receiver->PortName();
    JackMidiPlatform platform;
    MidiOutHandle handle = 0;
    ASSERT_EQ(platform.OutOpen(handle, DeviceNamed(platform, name)), kMidiOk);
    ASSERT_EQ(platform.OutShortMsg(handle, NoteOn(60), kDueNow), kMidiOk);
    ASSERT_EQ(platform.OutShortMsg(handle, NoteOff(60), kDueNow), kMidiOk);
    ASSERT_THAT(receiver->WaitFor(2, kArrival), ::testing::SizeIs(2));

    for (const bool sentWhileAway : {false, true}) {
        SCOPED_TRACE(sentWhileAway ? "a send was refused while it was away" : "no send");
        receiver.reset();
        if (sentWhileAway) {
            EXPECT_EQ(platform.OutShortMsg(handle, NoteOn(61), kDueNow), kMidiNoDevice);
        }
        receiver = std::make_unique<test::JackMidiReceiver>("miditronkel-restarting");
        ASSERT_EQ(receiver->PortName(), name);

        const Messages sent = {{0x90, 62, 100}, {0x80, 62, 127}};
        EXPECT_EQ(platform.OutShortMsg(handle, NoteOn(62), kDueNow), kMidiOk);
        EXPECT_EQ(platform.OutShortMsg(handle, NoteOff(62), kDueNow), kMidiOk);
        ExpectReceived(*receiver, sent);
        EXPECT_THAT(view.OwnOutputs(), ::testing::SizeIs(1));
    }
    EXPECT_EQ(platform.OutClose(handle), kMidiOk);
}

// The server's shared segments as mapped into this process: their size and what of them is
// resident here, in kB, and whether every one is locked (from /proc/self/smaps).
struct Mapped {
    long sizeKb = 0;
    long residentKb = 0;
    bool locked = true;
};
Mapped ServerSegments() {
    Mapped total;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool segment = false;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string first, second, offset, device, inode, path;
        fields >> first >> second;
        if (first.find('-') != std::string::npos && first.back() != ':') {
            fields >> offset >> device >> inode >> path;
            segment = path.rfind("/dev/shm/jack-", 0) == 0 && path.size() > 14 &&
                      std::isdigit(static_cast<unsigned char>(path[14])) != 0;
        } else if (segment && first == "Size:") {
            total.sizeKb += std::stol(second);
        } else if (segment && first == "Rss:") {
            total.residentKb += std::stol(second);
        } else if (segment && first == "VmFlags:") {
            total.locked = total.locked && (" " + line + " ").find(" lo ") != std::string::npos;
        }
    }
    return total;
}

// libjack locks the server's whole shared memory (some tens of MB) into every client process,
// which counted it all as the program's resident memory. The program keeps resident only what it
// touches (its ports and the graph's bookkeeping, while it lists, opens and plays), and that
// stays locked where the limit on locked memory allows the whole segment, as libjack's lock
// needs. (The sanitizers' runtime makes libjack's mlock do nothing; the program's lock on fault
// it leaves alone.)
TEST_F(JackOutput, OnlyThePartsOfTheServersMemoryItUsesStayResident) {
    test::JackMidiReceiver receiver("miditronkel-resident");
    JackMidiPlatform platform;
    MidiOutHandle handle = 0;
    ASSERT_EQ(platform.OutOpen(handle, DeviceNamed(platform, receiver.PortName())), kMidiOk);
    const Messages sent = {{0x90, 60, 100}, {0x80, 60, 127}};
    ASSERT_EQ(platform.OutShortMsg(handle, NoteOn(60), kDueNow), kMidiOk);
    ASSERT_EQ(platform.OutShortMsg(handle, NoteOff(60), kDueNow), kMidiOk);
    ExpectReceived(receiver, sent);

    const Mapped mapped = ServerSegments();
    ASSERT_GT(mapped.sizeKb, 0) << "the server's segments are not mapped as /dev/shm/jack-*";
    EXPECT_LT(mapped.residentKb, mapped.sizeKb / 4)
        << mapped.residentKb << " of " << mapped.sizeKb << " kB resident";
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &limit), 0);
    if (geteuid() == 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur / 1024 > static_cast<rlim_t>(mapped.sizeKb)) {
        EXPECT_TRUE(mapped.locked);
    }
    EXPECT_EQ(platform.OutClose(handle), kMidiOk);
}

// Holds the server still (SIGSTOP) as a hung server is: it answers nothing and runs no cycle.
// Lets it go on when destroyed, so that the test's server can be stopped.
class HeldServer {
  public:
    explicit HeldServer(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~HeldServer() { ::kill(pid_, SIGCONT); }
    HeldServer(const HeldServer&) = delete;
    HeldServer& operator=(const HeldServer&) = delete;

  private:
    pid_t pid_;
};

// Playing into several receivers that all go away at once, and then the server hangs: ending the
// notes, closing the devices and destroying the platform (the end of the program) must all come
// to an end, whatever the server does. Each wait for it is bounded.
TEST_F(JackOutput, AServerThatHangsNeverHoldsUpTheEnd) {
    std::vector<std::unique_ptr<test::JackMidiReceiver>> receivers;
    for (int i = 0; i < 4; ++i) {
        receivers.push_back(
            std::make_unique<test::JackMidiReceiver>("miditronkel-gone-" + std::to_string(i)));
    }
    auto platform = std::make_unique<JackMidiPlatform>();
    std::vector<MidiOutHandle> handles;
    for (const auto& receiver : receivers) {
        MidiOutHandle handle = 0;
        ASSERT_EQ(platform->OutOpen(handle, DeviceNamed(*platform, receiver->PortName())), kMidiOk);
        ASSERT_EQ(platform->OutShortMsg(handle, NoteOn(60), kDueNow), kMidiOk);
        handles.push_back(handle);
    }
    for (const auto& receiver : receivers) {
        ASSERT_THAT(receiver->WaitFor(1, kArrival), ::testing::SizeIs(1));
    }
    receivers.clear();
    const HeldServer held(server->Pid());

    // The end, on a thread of its own, so that a hang fails the test instead of stopping it.
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::vector<std::uint32_t> results;
    std::thread end([&] {
        std::vector<std::uint32_t> got;
        for (const MidiOutHandle handle : handles) {
            got.push_back(platform->OutShortMsg(handle, NoteOff(60), kDueNow));
            got.push_back(platform->OutClose(handle));
        }
        platform.reset();
        std::lock_guard<std::mutex> lock(mutex);
        results = got;
        ended = true;
        changed.notify_all();
    });
    bool endedInTime = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Only bounds a failing test: the end takes a few seconds at most.
        endedInTime = changed.wait_for(lock, 30s, [&] { return ended; });
    }
    if (!endedInTime) {
        ::kill(server->Pid(), SIGCONT);  // lets the hung calls return, so the thread can end
    }
    end.join();
    ASSERT_TRUE(endedInTime) << "the end waited for the hung server";
    for (std::size_t i = 0; i < results.size(); i += 2) {
        EXPECT_THAT(results[i], ::testing::AnyOf(kMidiNoDevice, kMidiNoDriver));
        EXPECT_EQ(results[i + 1], kMidiOk) << "closing always succeeds";
    }
}

}  // namespace
}  // namespace mt
