// The transport-follow benchmark: the program as main() builds it, following JACK's transport
// with jack_transport as the timebase master, and a receiver in this process stamping every note
// with its frame. Three stretches of --seconds each: tempo 90 from the start, then tempo 120 (the
// master's new tempo), then after another client relocated the rolling transport. For each
// stretch: every Note On's frame against the frame of its sixteenth (from the frame where the
// transport's position was 0), the steps it played against the steps it should have, and how far
// apart the notes lie from one line (max - min of those offsets: the output's fixed latency is
// no error), and the largest distance from the sixteenth's frame plus that latency.
// tools/bench.sh --transport starts the JACK server and runs it; it asserts nothing.
//
//     transport_bench --seconds 20 --out transport.json
#include <jack/jack.h>
#include <jack/transport.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Project1.h"
#include "bench/RunEvents.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "settings/MemoryRegistryStore.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/e2e/WindowSetup.h"
#include "tests/support/PipedTool.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"

namespace {

using namespace std::chrono_literals;

constexpr double kRate = 48000;

using bench::RunUntil;

struct Segment {
    const char* name;
    double origin;      // the server's frame where the transport's position was 0
    double stepFrames;  // a sixteenth
    double from;        // the server's frame where it began
};

}  // namespace

int main(int argc, char** argv) {
    int seconds = 20;
    std::string out = "transport.json";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--out") == 0) {
            out = argv[i + 1];
        }
    }
    QApplication application(argc, argv);
    mt::test::JackMidiReceiver receiver("bench-transport-receiver");
    auto platform = std::make_unique<mt::JackMidiPlatform>();
    std::shared_ptr<mt::Transport> transport = platform->TransportControl();
    mt::Project1 program(std::move(platform), std::make_shared<mt::MemoryRegistryStore>(), nullptr,
                         mt::SessionOptions{}, transport);
    mt::TMidiTronkel& window = *program.MidiTronkel;
    if (!mt::test::PickDevice(window, receiver.PortName())) {
        std::fprintf(stderr, "the receiver is not in the device box\n");
        return 1;
    }
    std::map<int, int> stepOfNote = mt::test::GiveEveryStepANoteOfItsOwn(window, mt::kStepCount, 1);
    window.FollowJackTransportAction->trigger();

    mt::JackMidiPlatform probePlatform;
    std::shared_ptr<mt::Transport> probe = probePlatform.TransportControl();
    probe->Watch(true);
    mt::TransportSnapshot r;
    const auto reading = [&](const std::function<bool(const mt::TransportSnapshot&)>& wanted) {
        return RunUntil(20000, [&] { return probe->Read(r) && wanted(r); });
    };

    mt::test::PipedTool tool("jack_transport", {});
    tool.Tell("master");
    tool.Tell("tempo 90");
    tool.Tell("play");
    std::vector<Segment> segments;
    if (!reading([](const mt::TransportSnapshot& s) {
            return s.Rolling && s.HasBbt && s.BeatsPerMinute == 90;
        })) {
        std::fprintf(stderr, "jack_transport did not start: %s\n", tool.Output().c_str());
        return 1;
    }
    const double origin = static_cast<double>(r.CycleFrame) - static_cast<double>(r.Position);
    segments.push_back({"tempo 90", origin, kRate * 60 / 360, 0});
    RunUntil(seconds * 1000);

    tool.Tell("tempo 120");
    reading([](const mt::TransportSnapshot& s) { return s.HasBbt && s.BeatsPerMinute == 120; });
    segments.push_back({"after a tempo change to 120", origin, kRate * 60 / 480,
                        static_cast<double>(r.CycleFrame)});
    RunUntil(seconds * 1000);

    // Another client seeks; a relocation the server dropped (it may, on a busy machine, after
    // its sync timeout) is asked for again.
    // The stretch before ends where the first seek is asked for: a seek the transport takes late
    // or drops moves it before the one that is measured.
    reading([](const mt::TransportSnapshot&) { return true; });
    const double firstSeek = static_cast<double>(r.CycleFrame);
    jack_client_t* seeker = jack_client_open("bench-seeker", JackNoStartServer, nullptr);
    int seeks = 0;
    if (seeker != nullptr) {
        jack_set_sync_timeout(seeker, 200000);
        bool taken = false;
        while (!taken && seeks < 20) {
            ++seeks;
            jack_transport_locate(seeker, 963000);
            taken = RunUntil(2000, [&] {
                return probe->Read(r) && r.Rolling && r.Position >= 963000 &&
                       r.Position < 963000 + 48000;
            });
        }
        jack_client_close(seeker);
    }
    segments.push_back({"after a relocation",
                        static_cast<double>(r.CycleFrame) - static_cast<double>(r.Position),
                        kRate * 60 / 480, static_cast<double>(r.CycleFrame)});
    RunUntil(seconds * 1000);
    tool.Tell("stop");
    RunUntil(2000);

    const auto latency = static_cast<double>(r.LatencyFrames);
    const std::vector<std::vector<std::uint8_t>> messages = receiver.WaitFor(0, 0ms);
    const std::vector<std::uint64_t> frames = receiver.Frames();
    struct Figures {
        std::vector<double> offsets;
        int wrongSteps = 0;
    };
    std::vector<Figures> figures(segments.size());
    for (std::size_t i = 0; i < messages.size() && i < frames.size(); ++i) {
        if (messages[i].at(0) != 0x90) {
            continue;
        }
        const auto frame = static_cast<double>(frames[i]);
        std::size_t s = 0;
        while (s + 1 < segments.size() && frame >= segments[s + 1].from) {
            ++s;
        }
        const Segment& segment = segments[s];
        // The notes around a change may belong to either side; those between the first seek and
        // the one taken, to neither.
        if ((s + 1 < segments.size() && frame > segments[s + 1].from - 2 * segment.stepFrames) ||
            (s > 0 && frame < segment.from + 4000 + 2 * segment.stepFrames) ||
            (s + 2 == segments.size() && frame > firstSeek - 2 * segment.stepFrames)) {
            continue;
        }
        const double since = frame - segment.origin;
        const auto sixteenth = static_cast<std::int64_t>(std::floor(since / segment.stepFrames));
        figures[s].offsets.push_back(since - static_cast<double>(sixteenth) * segment.stepFrames);
        const int expected = static_cast<int>((sixteenth % 16 + 16) % 16);
        if (stepOfNote.count(messages[i][1]) == 0 || stepOfNote[messages[i][1]] != expected) {
            ++figures[s].wrongSteps;
        }
    }

    std::ofstream json(out);
    json << "{\n  \"seconds\": " << seconds << ",\n  \"latency_frames\": " << latency
         << ",\n  \"seeks\": " << seeks << ",\n  \"segments\": [\n";
    std::printf("latency %.0f frames\n%-28s %6s %6s %10s %10s %8s %9s\n", latency,
                "transport follow", "notes", "wrong", "offset min", "offset max", "spread",
                "max off");
    for (std::size_t s = 0; s < segments.size(); ++s) {
        std::vector<double>& o = figures[s].offsets;
        std::sort(o.begin(), o.end());
        const double low = o.empty() ? 0 : o.front();
        const double high = o.empty() ? 0 : o.back();
        const double median = o.empty() ? 0 : o[o.size() / 2];
        // From the sixteenth's frame plus the output's latency.
        const double off = std::max(std::abs(low - latency), std::abs(high - latency));
        std::printf("%-28s %6zu %6d %10.0f %10.0f %8.1f %9.1f\n", segments[s].name, o.size(),
                    figures[s].wrongSteps, low, high, high - low, off);
        json << "    {\"name\": \"" << segments[s].name << "\", \"notes\": " << o.size()
             << ", \"wrong_steps\": " << figures[s].wrongSteps << ", \"offset_min_frames\": " << low
             << ", \"offset_median_frames\": " << median << ", \"offset_max_frames\": " << high
             << ", \"spread_frames\": " << high - low
             << ", \"max_frames_off_sixteenth_plus_latency\": " << off << "}"
             << (s + 1 < segments.size() ? "," : "") << "\n";
    }
    json << "  ]\n}\n";
    window.EndProgram(mt::ShutdownReport::StandardError, false);
    return 0;
}
