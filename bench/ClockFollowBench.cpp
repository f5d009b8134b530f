// The clock-follow benchmark: the program as main() builds it with "Follow MIDI Clock" on,
// following jack_midi_clock (started by this benchmark with -b BPM for each tempo, running while
// a client of ours rolls JACK's transport), and two receivers in this process stamping every
// message with its frame: one on jack_midi_clock's output (its Start, pulses and Stop), one the
// program plays into. For each tempo: every Note On's frame against the frame of its sixth pulse
// (pulse 6k after Start for note k): the offset should be the output's latency, the same for
// every note (spread = max - min); the tempo the BPM box showed, read once a second; the first
// note against the first pulse after Start, and the Note Offs after Stop against Stop's frame,
// each in pulses; the process's CPU time.
// tools/bench.sh --follow-clock starts the JACK server and runs it; it asserts nothing.
//
//     follow_bench --bpm "97 300" --seconds 60 --out follow.json [--show 1]
#include <jack/jack.h>
#include <jack/transport.h>
#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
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
#include "ui/controls/HudSpinBox.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kClockPort = "jack_midi_clock:mclk_out";
// The server's period (tools/bench.sh starts it so).
constexpr std::int64_t kPeriod = 256;

using bench::RunUntil;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Heard {
    std::vector<std::uint8_t> message;
    std::int64_t frame;
};

std::vector<Heard> Since(mt::test::JackMidiReceiver& receiver, std::size_t from) {
    const auto messages = receiver.WaitFor(0, 0ms);
    const auto frames = receiver.Frames();
    std::vector<Heard> heard;
    for (std::size_t i = from; i < messages.size() && i < frames.size(); ++i) {
        heard.push_back({messages[i], static_cast<std::int64_t>(frames[i])});
    }
    return heard;
}

struct Figures {
    double bpm = 0;
    int seconds = 0;
    std::size_t pulses = 0;
    std::size_t notes = 0;
    std::size_t stepsOwed = 0;
    std::int64_t latency = 0;
    std::int64_t offsetMin = 0;
    std::int64_t offsetMax = 0;
    std::size_t offLatency = 0;
    // Of those, the notes whose pulse or note came within two periods of an overrun the
    // receivers were told of (a cycle that ran late may carry a message a cycle off), and the
    // offsets of the notes away from any overrun.
    std::size_t offNearOverrun = 0;
    std::int64_t quietMin = 0;
    std::int64_t quietMax = 0;
    double tempoShownMaxError = 0;
    std::vector<double> tempoShown;
    double pulseFramesMin = 0;
    double pulseFramesMax = 0;
    // In pulses: the first note after the first pulse (less the latency), the last Note Off
    // after the Stop (less the latency); Note Ons after the Stop.
    double startPulses = 0;
    double stopPulses = 0;
    std::size_t notesAfterStop = 0;
    std::size_t notesEnded = 0;
    std::size_t overruns = 0;
    double cpuPercent = 0;
    std::string failure;
};

std::string Json(const std::vector<Figures>& runs, const std::string& machine) {
    std::ostringstream out;
    out << "{\n  \"machine\": \"" << machine << "\",\n  \"runs\": [\n";
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Figures& f = runs[i];
        out << "    {\"bpm\": " << f.bpm << ", \"seconds\": " << f.seconds
            << ", \"pulses\": " << f.pulses << ", \"notes\": " << f.notes
            << ", \"steps_owed\": " << f.stepsOwed << ", \"latency_frames\": " << f.latency
            << ", \"offset_min\": " << f.offsetMin << ", \"offset_max\": " << f.offsetMax
            << ", \"spread\": " << (f.offsetMax - f.offsetMin)
            << ", \"notes_off_latency\": " << f.offLatency
            << ", \"notes_off_latency_near_overrun\": " << f.offNearOverrun
            << ", \"offset_min_away_from_overruns\": " << f.quietMin
            << ", \"offset_max_away_from_overruns\": " << f.quietMax
            << ", \"tempo_shown_max_error\": " << f.tempoShownMaxError
            << ", \"pulse_frames_min\": " << f.pulseFramesMin
            << ", \"pulse_frames_max\": " << f.pulseFramesMax
            << ", \"start_pulses\": " << f.startPulses << ", \"stop_pulses\": " << f.stopPulses
            << ", \"notes_after_stop\": " << f.notesAfterStop
            << ", \"notes_ended_at_stop\": " << f.notesEnded << ", \"overruns\": " << f.overruns
            << ", \"cpu_percent\": " << f.cpuPercent << ", \"tempo_shown\": [";
        for (std::size_t k = 0; k < f.tempoShown.size(); ++k) {
            out << (k ? ", " : "") << f.tempoShown[k];
        }
        out << "], \"failure\": \"" << f.failure << "\"}" << (i + 1 < runs.size() ? "," : "")
            << "\n";
    }
    out << "  ]\n}\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    std::string tempos = "97 300";
    std::string out = "follow.json";
    std::string machine;
    bool show = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--bpm") == 0) {
            tempos = argv[i + 1];
        } else if (std::strcmp(argv[i], "--out") == 0) {
            out = argv[i + 1];
        } else if (std::strcmp(argv[i], "--machine") == 0) {
            machine = argv[i + 1];
        } else if (std::strcmp(argv[i], "--show") == 0) {
            // The window on the screen, to look at it while it follows.
            show = std::strcmp(argv[i + 1], "1") == 0;
        }
    }
    QApplication application(argc, argv);
    mt::test::JackMidiReceiver receiver("bench-follow-receiver");
    mt::test::JackMidiReceiver monitor("bench-clock-monitor");
    mt::Project1 program(std::make_unique<mt::JackMidiPlatform>(),
                         std::make_shared<mt::MemoryRegistryStore>());
    mt::TMidiTronkel& window = *program.MidiTronkel;
    if (!mt::test::PickDevice(window, receiver.PortName())) {
        std::fprintf(stderr, "the receiver is not in the device box\n");
        return 1;
    }
    mt::test::GiveEveryStepANoteOfItsOwn(window, mt::kStepCount, 1);  // 50 ms
    window.FollowMidiClockAction->trigger();
    if (show) {
        window.show();
    }

    jack_client_t* control = jack_client_open("bench-follow-control", JackNoStartServer, nullptr);
    if (control == nullptr) {
        std::fprintf(stderr, "no JACK server\n");
        return 1;
    }
    jack_activate(control);

    std::vector<Figures> runs;
    std::istringstream list(tempos);
    double bpm = 0;
    while (list >> bpm) {
        Figures f;
        f.bpm = bpm;
        f.seconds = seconds;
        std::ostringstream bpmText;
        bpmText << bpm;
        mt::test::PipedTool clock("jack_midi_clock", {"-b", bpmText.str()});
        // It ends on INT; the next one may take the name only once this one has left.
        const auto endClock = [&] {
            jack_disconnect(control, kClockPort, monitor.PortName().c_str());
            ::kill(clock.Pid(), SIGINT);
            RunUntil(5000, [&] { return jack_port_by_name(control, kClockPort) == nullptr; });
        };
        // The port is there before its client has joined the server's cycle: connecting may
        // fail until then.
        const bool connected = RunUntil(10000, [&] {
            if (jack_port_by_name(control, kClockPort) == nullptr) {
                return false;
            }
            const int result = jack_connect(control, kClockPort, monitor.PortName().c_str());
            return result == 0 || result == EEXIST;
        });
        if (!connected) {
            f.failure = "jack_midi_clock did not come up";
            std::fprintf(stderr, "jack_midi_clock: %s\n", clock.Output().c_str());
            runs.push_back(f);
            endClock();
            continue;
        }
        // The program's own input, chosen as under "MIDI Input": read when its doorbell rings.
        window.ChooseMidiInput(kClockPort);
        RunUntil(500);

        const std::size_t heardBefore = receiver.WaitFor(0, 0ms).size();
        const std::size_t monitorBefore = monitor.WaitFor(0, 0ms).size();
        const std::size_t overrunsBefore = receiver.OverrunFrames().size();
        jack_transport_locate(control, 0);
        RunUntil(300);
        const double cpuBefore = CpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        jack_transport_start(control);
        for (int s = 0; s < seconds; ++s) {
            RunUntil(1000);
            // The receivers' rings hold a few thousand messages: taken out as they come.
            receiver.WaitFor(0, 0ms);
            monitor.WaitFor(0, 0ms);
            if (s >= 2) {
                f.tempoShown.push_back(static_cast<double>(window.SpinBox1->Value()));
            }
        }
        jack_transport_stop(control);
        RunUntil(1500);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        f.cpuPercent = 100.0 * (CpuSeconds() - cpuBefore) / wall;
        f.overruns = receiver.OverrunFrames().size() - overrunsBefore;
        window.ChooseMidiInput(std::string());

        const std::vector<Heard> clockHeard = Since(monitor, monitorBefore);
        const std::vector<Heard> notesHeard = Since(receiver, heardBefore);
        std::int64_t startFrame = -1;
        std::int64_t stopFrame = -1;
        std::vector<std::int64_t> pulses;
        for (const Heard& h : clockHeard) {
            const std::uint8_t status = h.message.at(0);
            if (status == 0xFA && startFrame < 0) {
                startFrame = h.frame;
            } else if (status == 0xF8 && startFrame >= 0 && stopFrame < 0) {
                pulses.push_back(h.frame);
            } else if (status == 0xFC && startFrame >= 0 && stopFrame < 0) {
                stopFrame = h.frame;
            }
        }
        f.pulses = pulses.size();
        f.stepsOwed = (pulses.size() + 5) / 6;
        mt::FrameClock frames;
        program.Devices().FrameClockNow(frames);
        f.latency = static_cast<std::int64_t>(frames.LatencyFrames);
        const double pulseFrames = 48000.0 * 60 / (bpm * 24);
        if (startFrame < 0 || stopFrame < 0 || pulses.size() < 7) {
            f.failure = "no Start, Stop or pulses from the clock";
            std::fprintf(stderr,
                         "%g BPM: %zu messages from the clock, Start at %lld, Stop at %lld\n", bpm,
                         clockHeard.size(), static_cast<long long>(startFrame),
                         static_cast<long long>(stopFrame));
            runs.push_back(f);
            endClock();
            continue;
        }
        f.pulseFramesMin = 1e9;
        for (std::size_t k = 1; k < pulses.size(); ++k) {
            const auto apart = static_cast<double>(pulses[k] - pulses[k - 1]);
            f.pulseFramesMin = std::min(f.pulseFramesMin, apart);
            f.pulseFramesMax = std::max(f.pulseFramesMax, apart);
        }
        bool first = true;
        bool firstQuiet = true;
        std::int64_t lastOff = -1;
        std::vector<std::int64_t> overrunFrames;
        for (const std::uint64_t o : receiver.OverrunFrames()) {
            overrunFrames.push_back(static_cast<std::int64_t>(o));
        }
        for (const std::uint64_t o : monitor.OverrunFrames()) {
            overrunFrames.push_back(static_cast<std::int64_t>(o));
        }
        for (const Heard& h : notesHeard) {
            const std::uint8_t status = h.message.at(0);
            if (status == 0x80 && h.frame >= stopFrame + f.latency) {
                lastOff = std::max(lastOff, h.frame);
                ++f.notesEnded;
            }
            if (status != 0x90) {
                continue;
            }
            if (h.frame > stopFrame + f.latency) {
                ++f.notesAfterStop;
                continue;
            }
            const std::size_t pulse = 6 * f.notes;
            ++f.notes;
            if (pulse >= pulses.size()) {
                continue;
            }
            const std::int64_t offset = h.frame - pulses[pulse];
            if (first) {
                f.offsetMin = f.offsetMax = offset;
                f.startPulses = static_cast<double>(offset - f.latency) / pulseFrames;
                first = false;
            }
            f.offsetMin = std::min(f.offsetMin, offset);
            f.offsetMax = std::max(f.offsetMax, offset);
            f.offLatency += offset != f.latency ? 1 : 0;
            const bool nearOverrun =
                std::any_of(overrunFrames.begin(), overrunFrames.end(), [&](std::int64_t o) {
                    return o >= pulses[pulse] - 2 * kPeriod && o <= h.frame + 2 * kPeriod;
                });
            if (nearOverrun) {
                f.offNearOverrun += offset != f.latency ? 1 : 0;
                continue;
            }
            if (firstQuiet) {
                f.quietMin = f.quietMax = offset;
                firstQuiet = false;
            }
            f.quietMin = std::min(f.quietMin, offset);
            f.quietMax = std::max(f.quietMax, offset);
        }
        f.stopPulses =
            lastOff < 0 ? 0 : static_cast<double>(lastOff - stopFrame - f.latency) / pulseFrames;
        for (const double shown : f.tempoShown) {
            f.tempoShownMaxError = std::max(f.tempoShownMaxError, std::abs(shown - bpm));
        }
        std::printf(
            "%g BPM: %zu pulses, %zu notes (%zu steps owed), offset %lld..%lld frames (latency "
            "%lld, %zu notes off it, %zu of them near an overrun; away from overruns %lld..%lld), "
            "tempo shown max error %.2f, start %+.3f pulses, stop %+.3f "
            "pulses, %zu Note Ons after Stop, %zu overruns, CPU %.2f %%\n",
            bpm, f.pulses, f.notes, f.stepsOwed, static_cast<long long>(f.offsetMin),
            static_cast<long long>(f.offsetMax), static_cast<long long>(f.latency), f.offLatency,
            f.offNearOverrun, static_cast<long long>(f.quietMin),
            static_cast<long long>(f.quietMax), f.tempoShownMaxError, f.startPulses, f.stopPulses,
            f.notesAfterStop, f.overruns, f.cpuPercent);
        runs.push_back(f);
        endClock();
    }
    jack_client_close(control);
    std::ofstream(out) << Json(runs, machine);
    return 0;
}
