// The Link benchmark: the program as main() builds it in an Ableton Link session with LinkHut on
// one JACK server, a receiver in this process stamping our Note Ons and LinkHut's clicks (its
// audio port) on the server's frame line. For each measure (4/4, then 3/4, LinkHut's quantum set
// to match), LinkHut starts the session, both play --seconds at --bpm, and every beat of ours
// (the steps on a beat) is set against LinkHut's nearest click: the offsets, their spread and
// their mean. A last run in 4/4 plays into a second receiver that reports a playback latency of
// 10 ms after its input (as a synthesizer's audio output would): our notes should come that much
// earlier, so that they sound with LinkHut's clicks. Each run gives both playback latencies and
// the offset of the sounds (our offset plus ours, less LinkHut's). tools/bench.sh --link starts it
// inside a network namespace of its own with only loopback; it refuses to run anywhere else, and
// asserts nothing.
//
//     link_bench --seconds 60 --bpm 120 --out link.json
#include <jack/jack.h>

#include <QApplication>
#include <algorithm>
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
#include "tests/e2e/ClickReceiver.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/e2e/LinkSetup.h"
#include "tests/e2e/WindowSetup.h"
#include "tests/support/PipedTool.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"

namespace {

using namespace std::chrono_literals;

constexpr int kPatienceMs = 20000;

// The port that sends to this input (our output), or "".
std::string SenderOf(const std::string& input) {
    jack_client_t* probe = jack_client_open("link-bench-sender", JackNoStartServer, nullptr);
    if (probe == nullptr) {
        return "";
    }
    std::string sender;
    if (jack_port_t* found = jack_port_by_name(probe, input.c_str())) {
        if (const char** connected = jack_port_get_all_connections(probe, found)) {
            sender = connected[0] != nullptr ? connected[0] : "";
            jack_free(connected);
        }
    }
    jack_client_close(probe);
    return sender;
}

bool Fail(const char* what) {
    std::fprintf(stderr, "link_bench: %s\n", what);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    double bpm = 120;
    std::string out = "link.json";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--bpm") == 0) {
            bpm = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--out") == 0) {
            out = argv[i + 1];
        }
    }
    using namespace mt;
    const std::string interfaces = test::NetworkInterfaces();
    if (interfaces != "lo") {
        std::fprintf(stderr,
                     "link_bench: Link runs only in a network namespace of its own with only "
                     "loopback (unshare -n); found %s\n",
                     interfaces.c_str());
        return 2;
    }
    QApplication application(argc, argv);
    test::JackMidiReceiver plain("link-bench-receiver");
    // As a synthesizer whose audio output sounds 10 ms after its input.
    test::JackMidiReceiver synth("link-bench-synth", 480);
    test::ClickReceiver clicks("link-bench-clicks");
    auto program = test::ProgramOnJack(std::make_shared<MemoryRegistryStore>());
    TMidiTronkel& window = *program->MidiTronkel;
    if (!test::PickDevice(window, plain.PortName())) {
        return Fail("the receiver is not in the device box") ? 0 : 1;
    }
    const std::map<int, int> stepOfNote = test::GiveEveryStepANoteOfItsOwn(window, kStepCount, 1);
    test::PipedTool hut("LinkHut", {});
    if (!hut.Started() ||
        !bench::RunUntil(kPatienceMs, [&] { return clicks.Connect("LinkHut:out_1"); })) {
        return Fail("no LinkHut") ? 0 : 1;
    }
    // LinkHut prints its state without end: read all the time, so that it never waits on a full
    // pipe (and stops reading its keys).
    const auto run = [&](int ms, const std::function<bool()>& done = {}) {
        return bench::RunUntil(ms, [&] {
            hut.Forget();
            return done && done();
        });
    };
    hut.Tell("a");
    hut.Tell("s");
    window.AbletonLinkAction->trigger();
    if (!run(kPatienceMs,
             [&] { return window.LinkMark->text() == QStringLiteral("Link: 1 peer"); })) {
        return Fail("LinkHut not seen") ? 0 : 1;
    }
    run(2000);
    window.Playing().SetTempo(static_cast<float>(bpm));
    run(1000);

    std::string runs;
    struct Run {
        int measure;
        test::JackMidiReceiver* receiver;
    };
    for (const Run& stretch : {Run{4, &plain}, Run{3, &plain}, Run{4, &synth}}) {
        const int measure = stretch.measure;
        test::JackMidiReceiver& receiver = *stretch.receiver;
        if (window.MeasureSelectionComboBox->ItemIndex() != (measure == 4 ? 0 : 1)) {
            window.MeasureSelectionComboBox->SetItemIndex(measure == 4 ? 0 : 1);
            window.MeasureSelectionComboBoxChange();
            // LinkHut's quantum, 4 at its start: one down for 3/4, one up again.
            hut.Tell(measure == 3 ? "r" : "t");
            run(300);
        }
        if (&receiver != &plain) {
            if (!test::PickDevice(window, receiver.PortName())) {
                return Fail("the second receiver is not in the device box") ? 0 : 1;
            }
            if (!run(kPatienceMs, [&] { return !SenderOf(receiver.PortName()).empty(); })) {
                return Fail("the second receiver was not connected") ? 0 : 1;
            }
            run(500);
        }
        const double ourLatency = test::PlaybackLatencyFrames(SenderOf(receiver.PortName())) / 48.0;
        const double hutLatency = test::PlaybackLatencyFrames("LinkHut:out_1") / 48.0;
        hut.Tell(" ");
        if (!run(kPatienceMs,
                 [&] { return window.Playing().Engine().PlayState == kPlayStatePlay; })) {
            return Fail("LinkHut's start did not start the program") ? 0 : 1;
        }
        // The first beats after the start are left to settle (LinkHut's clock filter).
        run(2000);
        const std::uint64_t from = test::JackFrameNow();
        run(seconds * 1000);
        const std::uint64_t until = test::JackFrameNow();
        hut.Tell(" ");
        if (!run(kPatienceMs,
                 [&] { return window.Playing().Engine().PlayState == kPlayStateStop; })) {
            return Fail("LinkHut's stop did not stop the program") ? 0 : 1;
        }
        run(500);

        const auto messages = receiver.WaitFor(0, 0ms);
        const auto frames = receiver.Frames();
        const std::vector<std::uint64_t> onsets = clicks.Onsets();
        std::vector<double> offsets;
        std::vector<double> times;
        std::size_t downbeats = 0;
        for (std::size_t i = 0; i < messages.size() && i < frames.size(); ++i) {
            if (messages[i].at(0) != 0x90 || frames[i] < from || frames[i] > until) {
                continue;
            }
            const int step = stepOfNote.at(messages[i][1]);
            if (step % 4 != 0) {
                continue;
            }
            double best = 1e12;
            for (const std::uint64_t click : onsets) {
                const double d = static_cast<double>(frames[i]) - static_cast<double>(click);
                if (std::fabs(d) < std::fabs(best)) {
                    best = d;
                }
            }
            offsets.push_back(best / 48.0);
            times.push_back(static_cast<double>(frames[i] - from) / 48000.0);
            if (step == 0) {
                ++downbeats;
            }
        }
        if (offsets.empty()) {
            return Fail("no beats heard") ? 0 : 1;
        }
        const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
        double sum = 0;
        for (const double o : offsets) {
            sum += o;
        }
        std::string list;
        std::string at;
        for (std::size_t k = 0; k < offsets.size(); ++k) {
            char item[64];
            std::snprintf(item, sizeof item, "%s%.3f", k ? ", " : "", offsets[k]);
            list += item;
            std::snprintf(item, sizeof item, "%s%.3f", k ? ", " : "", times[k]);
            at += item;
        }
        const double mean = sum / static_cast<double>(offsets.size());
        char head[768];
        std::snprintf(head, sizeof head,
                      "%s    {\"measure\": %d, \"bpm\": %g, \"seconds\": %d, \"beats\": %zu, "
                      "\"bars\": %zu, \"offset_min_ms\": %.3f, \"offset_max_ms\": %.3f, "
                      "\"offset_mean_ms\": %.3f, \"spread_ms\": %.3f, "
                      "\"our_playback_latency_ms\": %.3f, \"hut_playback_latency_ms\": %.3f, "
                      "\"sound_offset_mean_ms\": %.3f,\n",
                      runs.empty() ? "" : ",\n", measure, bpm, seconds, offsets.size(), downbeats,
                      *low, *high, mean, *high - *low, ourLatency, hutLatency,
                      mean + ourLatency - hutLatency);
        runs += head;
        runs += "     \"times_s\": [" + at + "],\n     \"offsets_ms\": [" + list + "]}";
        std::printf(
            "%d/4 at %g BPM: %zu beats, offset to LinkHut's click %.3f .. %.3f ms "
            "(mean %.3f, spread %.3f); playback latency ours %.3f ms, LinkHut's %.3f ms: "
            "sounds %.3f ms apart\n",
            measure, bpm, offsets.size(), *low, *high, mean, *high - *low, ourLatency, hutLatency,
            mean + ourLatency - hutLatency);
    }
    window.AbletonLinkAction->trigger();
    std::ofstream(out) << "{\n  \"runs\": [\n" << runs << "\n  ]\n}\n";
    return 0;
}
