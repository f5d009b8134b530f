// JACK's transport through the program's client, against a JACK server of the test's own and
// the tools of JACK itself: jack_transport as the timebase master that starts, stops and changes
// tempo, and jack_showtime reading the bar, beat and tick we give as the master; the tests' own
// timebase master where jack_transport fails (after another program's relocation).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "midi/platform/jack/JackMidiPlatform.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/PipedTool.h"
#include "tests/support/RequireAll.h"
#include "tests/support/TimebaseMaster.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

// Only bounds how long a failing test waits.
constexpr auto kPatience = 20s;
constexpr std::uint64_t kRate = 48000;

// Waits until a reading of the transport is as wanted; the last reading in `reading`.
bool WaitForReading(Transport& transport, TransportSnapshot& reading,
                    const std::function<bool(const TransportSnapshot&)>& wanted) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
        if (transport.Read(reading) && wanted(reading)) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

DueTime SteadyNow() {
    return std::chrono::duration_cast<DueTime>(std::chrono::steady_clock::now().time_since_epoch());
}

class TransportOnJack : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server.Running()) {
            CANNOT_RUN() << "no JACK server for this test: " << server.Reason();
        }
        platform = std::make_unique<JackMidiPlatform>();
        transport = platform->TransportControl();
    }
    test::JackTestServer server;
    std::unique_ptr<JackMidiPlatform> platform;
    std::shared_ptr<Transport> transport;
};

TEST_F(TransportOnJack, ReadsWhatJackTransportDoesAsTheMaster) {
    ASSERT_TRUE(transport->Watch(true)) << transport->Reason();
    TransportSnapshot r;
    ASSERT_TRUE(
        WaitForReading(*transport, r, [](const TransportSnapshot& s) { return s.Cycle > 0; }));
    EXPECT_FALSE(r.Rolling);
    EXPECT_EQ(r.FrameRate, kRate);
    EXPECT_EQ(r.PeriodFrames, 256u);
    EXPECT_NEAR(r.FrameNs, 1e9 / kRate, 1e9 / kRate * 0.05);
    // The cycle's time is on the clock due times are on: a moment ago.
    const DueTime age = SteadyNow() - r.CycleTime;
    EXPECT_GE(age.count(), -1'000'000);
    EXPECT_LT(age.count(), 1'000'000'000);

    {
        test::PipedTool tool("jack_transport", {});
        ASSERT_TRUE(tool.Started());
        tool.Tell("master");
        tool.Tell("tempo 90");
        tool.Tell("play");
        ASSERT_TRUE(WaitForReading(*transport, r, [](const TransportSnapshot& s) {
            return s.Rolling && s.HasBbt && s.BeatsPerMinute == 90;
        })) << tool.Output();
        EXPECT_EQ(r.BeatsPerBar, 4);
        EXPECT_EQ(r.BeatType, 4);
        EXPECT_EQ(r.TicksPerBeat, 1920);
        // Rolling, the position moves on by exactly the frames the server counts.
        const TransportSnapshot first = r;
        ASSERT_TRUE(WaitForReading(*transport, r, [&](const TransportSnapshot& s) {
            return s.Cycle >= first.Cycle + 20;
        }));
        ASSERT_TRUE(r.Rolling);
        EXPECT_EQ(r.Position - first.Position, r.CycleFrame - first.CycleFrame);

        // A tempo change while rolling.
        tool.Tell("tempo 120");
        ASSERT_TRUE(WaitForReading(*transport, r, [](const TransportSnapshot& s) {
            return s.HasBbt && s.BeatsPerMinute == 120;
        }));

        tool.Tell("stop");
        ASSERT_TRUE(
            WaitForReading(*transport, r, [](const TransportSnapshot& s) { return !s.Rolling; }));
    }

    // Our own requests move the same transport. (With jack_transport still there a start after
    // a relocation waits for the server's sync timeout, ten seconds, in jackd2 of Debian 12.)
    transport->Locate(96000);
    ASSERT_TRUE(WaitForReading(*transport, r,
                               [](const TransportSnapshot& s) { return s.Position == 96000; }))
        << "position " << r.Position;
    transport->Start();
    ASSERT_TRUE(WaitForReading(
        *transport, r, [](const TransportSnapshot& s) { return s.Rolling && s.Position > 96000; }));
    transport->Stop();
    ASSERT_TRUE(
        WaitForReading(*transport, r, [](const TransportSnapshot& s) { return !s.Rolling; }));
    EXPECT_TRUE(transport->Watch(false));
}

// What bar, beat and tick the frame of this reading is at, counted from frame 0 at its tempo,
// in ticks since bar 1 beat 1.
double TicksAtFrame(const TransportSnapshot& s) {
    return static_cast<double>(s.Position) * s.BeatsPerMinute * s.TicksPerBeat /
           (60.0 * s.FrameRate);
}
double TicksOfBbt(const TransportSnapshot& s) {
    return ((s.Bar - 1) * s.BeatsPerBar + (s.Beat - 1)) * s.TicksPerBeat + s.Tick;
}

// A user seeks in another program while a master leads, then changes the master's tempo: the
// new tempo is read, with the bar, beat and tick of the new position. Debian 12's jack_transport
// cannot be that master: after another program's relocation its timebase callback counts on
// from whatever the relocation left in the position (bar 966940460, beat 5 of 4, measured),
// spinning a core in its process thread, and never gives a tempo again. The tests' own master
// stands in for a master that does it right.
TEST_F(TransportOnJack, ReadsTheMastersTempoChangeAfterAnotherProgramSeeks) {
    ASSERT_TRUE(transport->Watch(true)) << transport->Reason();
    test::TimebaseMaster master(90);
    master.Start();
    TransportSnapshot r;
    ASSERT_TRUE(WaitForReading(*transport, r, [](const TransportSnapshot& s) {
        return s.Rolling && s.HasBbt && s.BeatsPerMinute == 90;
    }));

    // Rolling, the position moves on by exactly the frames the server counts.
    const TransportSnapshot first = r;
    ASSERT_TRUE(WaitForReading(
        *transport, r, [&](const TransportSnapshot& s) { return s.Cycle >= first.Cycle + 20; }));
    EXPECT_EQ(r.Position - first.Position, r.CycleFrame - first.CycleFrame);

    JackMidiPlatform seeker;
    seeker.TransportControl()->Locate(480000);
    ASSERT_TRUE(WaitForReading(*transport, r,
                               [](const TransportSnapshot& s) {
                                   return s.Rolling && s.Position >= 480000 &&
                                          s.Position < 480000 + kRate;
                               }))
        << "position " << r.Position;
    EXPECT_NEAR(TicksOfBbt(r), TicksAtFrame(r), 1.0)
        << r.Bar << "|" << r.Beat << "|" << r.Tick << " at frame " << r.Position;
    master.SetTempo(120);
    ASSERT_TRUE(WaitForReading(*transport, r,
                               [](const TransportSnapshot& s) {
                                   return s.Rolling && s.HasBbt && s.BeatsPerMinute == 120 &&
                                          s.Position >= 480000;
                               }))
        << "bpm " << r.BeatsPerMinute << ", position " << r.Position;
    EXPECT_NEAR(TicksOfBbt(r), TicksAtFrame(r), 1.0)
        << r.Bar << "|" << r.Beat << "|" << r.Tick << " at frame " << r.Position;
    master.Stop();
    ASSERT_TRUE(
        WaitForReading(*transport, r, [](const TransportSnapshot& s) { return !s.Rolling; }));
}

// jack_showtime prints, many times a cycle, lines like
// "frame = 14848  frame_time = 29654 usecs = 12638573625	state: Rolling	BBT:   1|1|0870".
struct ShowtimeLine {
    std::uint64_t frame;
    int bar;
    int beat;
    int tick;
};
std::vector<ShowtimeLine> RollingLines(const std::string& output) {
    std::vector<ShowtimeLine> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("state: Rolling") == std::string::npos) {
            continue;
        }
        unsigned long long frame = 0;
        int bar = 0;
        int beat = 0;
        int tick = 0;
        const auto bbt = line.find("BBT:");
        if (bbt == std::string::npos || std::sscanf(line.c_str(), "frame = %llu", &frame) != 1 ||
            std::sscanf(line.c_str() + bbt, "BBT: %d|%d|%d", &bar, &beat, &tick) != 3) {
            continue;  // a line cut short where the output was read
        }
        lines.push_back({frame, bar, beat, tick});
    }
    return lines;
}

// What bar, beat and tick frame is at, counted from frame 0 at the tempo.
ShowtimeLine Expected(std::uint64_t frame, double bpm, int beatsPerBar) {
    const auto ticks = static_cast<std::int64_t>(static_cast<double>(frame) * bpm * 1920.0 /
                                                 (60.0 * static_cast<double>(kRate)));
    const std::int64_t beats = ticks / 1920;
    return {frame, static_cast<int>(beats / beatsPerBar + 1),
            static_cast<int>(beats % beatsPerBar + 1), static_cast<int>(ticks % 1920)};
}

// Waits until jack_showtime has printed enough rolling lines at this tempo and measure.
// from: only lines of this frame and later count.
void ExpectShowtime(test::PipedTool& showtime, double bpm, int beatsPerBar,
                    std::uint64_t from = 0) {
    showtime.Forget();
    std::vector<ShowtimeLine> lines;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
        lines = RollingLines(showtime.Output());
        std::erase_if(lines, [&](const ShowtimeLine& l) {
            const ShowtimeLine e = Expected(l.frame, bpm, beatsPerBar);
            return l.frame < from || e.bar != l.bar || e.beat != l.beat || e.tick != l.tick;
        });
        if (lines.size() >= 100) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(lines.size(), 100u) << "jack_showtime printed no bar|beat|tick of " << bpm
                                  << " BPM in " << beatsPerBar << "/4";
}

TEST_F(TransportOnJack, JackShowtimeReadsTheBarBeatAndTickWeGiveAsTheMaster) {
    transport->SetTempo({120, 3});
    ASSERT_EQ(transport->BecomeMaster(false), Transport::MasterResult::Master)
        << transport->Reason();
    EXPECT_TRUE(transport->IsMaster());
    transport->Start();
    test::PipedTool showtime("jack_showtime", {});
    ASSERT_TRUE(showtime.Started());
    {
        SCOPED_TRACE("120 BPM in 3/4");
        ExpectShowtime(showtime, 120, 3);
    }
    // A new tempo and measure from the next cycle on: lines at 90 BPM in 4/4 can only be ours.
    transport->SetTempo({90, 4});
    {
        SCOPED_TRACE("90 BPM in 4/4");
        ExpectShowtime(showtime, 90, 4);
    }
    // A relocation: bar, beat and tick of the new frame at once.
    transport->Locate(100 * kRate);
    {
        SCOPED_TRACE("after a relocation");
        ExpectShowtime(showtime, 90, 4, 100 * kRate);
    }

    // Our followers see what we give.
    ASSERT_TRUE(transport->Watch(true));
    TransportSnapshot r;
    ASSERT_TRUE(WaitForReading(*transport, r, [](const TransportSnapshot& s) {
        return s.Rolling && s.HasBbt && s.BeatsPerMinute == 90 && s.BeatsPerBar == 4;
    }));
    transport->Stop();
    transport->ReleaseMaster();
    EXPECT_FALSE(transport->IsMaster());
}

// Only where no other program leads, unless asked to take its place.
// The server watched stops: the transport tells it is lost (so that the program stops playing),
// until a server answers again and watching goes on there.
TEST_F(TransportOnJack, AServerThatStopsIsLostUntilOneAnswersAgain) {
    ASSERT_TRUE(transport->Watch(true)) << transport->Reason();
    TransportSnapshot reading;
    ASSERT_TRUE(WaitForReading(*transport, reading, [](const auto&) { return true; }));
    EXPECT_FALSE(transport->Lost());
    server.Stop();
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!transport->Lost() && std::chrono::steady_clock::now() < until) {
        transport->Read(reading);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(transport->Lost());
    EXPECT_FALSE(transport->Read(reading));
    ASSERT_TRUE(server.Restart()) << server.Reason();
    EXPECT_TRUE(WaitForReading(*transport, reading, [](const auto&) { return true; }));
    EXPECT_FALSE(transport->Lost());
    transport->Watch(false);
    EXPECT_FALSE(transport->Lost());
}

TEST_F(TransportOnJack, BecomesTheMasterInAnothersPlaceOnlyWhenAskedTo) {
    ASSERT_TRUE(transport->Watch(true));
    test::PipedTool tool("jack_transport", {});
    ASSERT_TRUE(tool.Started());
    tool.Tell("master");
    tool.Tell("tempo 150");
    tool.Tell("play");
    TransportSnapshot r;
    ASSERT_TRUE(WaitForReading(*transport, r, [](const TransportSnapshot& s) {
        return s.Rolling && s.HasBbt && s.BeatsPerMinute == 150;
    })) << tool.Output();

    transport->SetTempo({100, 4});
    EXPECT_EQ(transport->BecomeMaster(false), Transport::MasterResult::OtherIsMaster);
    EXPECT_EQ(transport->Reason(), "Another program is the JACK timebase master.");
    EXPECT_FALSE(transport->IsMaster());
    const std::uint64_t refused = r.Cycle;
    ASSERT_TRUE(WaitForReading(*transport, r,
                               [&](const TransportSnapshot& s) { return s.Cycle > refused + 10; }));
    EXPECT_EQ(r.BeatsPerMinute, 150) << "the other master still leads";

    EXPECT_EQ(transport->BecomeMaster(true), Transport::MasterResult::Master);
    EXPECT_TRUE(transport->IsMaster());
    ASSERT_TRUE(WaitForReading(*transport, r, [](const TransportSnapshot& s) {
        return s.HasBbt && s.BeatsPerMinute == 100;
    })) << "our tempo leads after taking over";
    tool.Tell("stop");
}

}  // namespace
}  // namespace mt
