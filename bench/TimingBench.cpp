// One run of the timing benchmark: the program as main() builds it (the default MIDI platform, the
// settings store, the window on the screen the environment names), driven as a user would drive
// it, with every Note On timed on its way out. tools/bench.sh starts the JACK server, the stamping
// receiver and the screen, runs this once per case and tempo, and sums the runs up.
//
//     timing_bench --bpm 512 --seconds 20 --idle 5 --device bench-receiver --out run.json
//                  [--launched-ns <CLOCK_REALTIME ns when the process was started>]
//                  [--duration-item <place of every step's duration in its list>]
//                  [--step-every <N: only every N-th step ticked, so each note rings apart>]
//                  [--clock 1: "Send MIDI Clock" on while playing]
//                  [--program <GM program 0-127 for channel 1, reverb and chorus off>]
//                  [--swing <place in the Swing menu>] [--ratchet <1-4 on every step>]
//
// What one run does, in order: start-up until the window is first painted; idle (no device open
// yet); all sixteen steps ticked, the tempo set, Play: the device named by --device (the first
// whose name contains that text) receives the notes and is opened by the first of them, inside
// the tick, as the program does it; after --seconds Stop; idle again with that device open; the
// close button. Meanwhile a bare probe thread sleeps to absolute deadlines on the same grid.
// Writes the raw times as JSON; it asserts nothing (timing on a shared machine varies).
//
// --program is the benchmark's own, for a synthesizer whose onsets must be told apart at fast
// tempos (the piano the program starts with rings into the next note at 512 BPM): the program
// change and reverb and chorus off go to the device right before the message that opened it,
// with that message's due time, so that they take no frame of their own before the first note.
#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
// Under valgrind --tool=callgrind --collect-atstart=no, only what runs while playing is counted.
#include <valgrind/callgrind.h>
#define MT_COUNT_PLAYING() CALLGRIND_TOGGLE_COLLECT
#else
#define MT_COUNT_PLAYING()
#endif

#include "app/Desktop.h"
#include "app/Project1.h"
#include "midi/Midi.h"
#include "midi/MidiPlatform.h"
#include "midi/platform/DefaultMidiPlatform.h"
#include "sequencer/Tempo.h"
#include "settings/DefaultRegistryStore.h"
#include "ui/MidiTronkel.h"
#include "ui/WindowDeviceBox.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudLook.h"
#include "ui/controls/HudSpinBox.h"
#include "ui/controls/ImageView.h"

namespace {

std::int64_t Now(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t Monotonic() {
    return Now(CLOCK_MONOTONIC);
}

// CPU time of the whole process (every thread, JACK's and the synthesizer's included), in ns.
std::int64_t ProcessCpu() {
    return Now(CLOCK_PROCESS_CPUTIME_ID);
}

// CPU time (user + system, in clock ticks) of each thread of this process by its name; threads
// of one name are summed. Tells which thread costs what while playing.
std::map<std::string, long long> ThreadTicks() {
    std::map<std::string, long long> ticks;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return ticks;
    }
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        long long utime = 0;
        long long stime = 0;
        // Fields 3 to 13 come before utime (14) and stime (15).
        for (int i = 3; i <= 13; ++i) {
            rest >> field;
        }
        rest >> utime >> stime;
        // The process's first thread is the GUI thread; libjack's threads take the process's
        // name.
        const bool gui = std::string(entry->d_name) == std::to_string(getpid());
        ticks[gui ? std::string("GUI thread") : line.substr(open + 1, close - open - 1)] +=
            utime + stime;
    }
    closedir(tasks);
    return ticks;
}

struct Options {
    float bpm = 512;
    double seconds = 20;
    double idle = 5;
    std::string device = "bench-receiver";
    std::string out = "run.json";
    std::int64_t launchedNs = 0;
    // The duration choice of every step, by its place in the list; -1 keeps the start value.
    int durationItem = -1;
    // Every stepEvery-th step ticked, from the first.
    int stepEvery = 1;
    bool clock = false;
    // GM program for channel 1, sent by the benchmark; -1: none (the program's sound).
    int program = -1;
    // The groove, chosen in the window's menus: the Swing menu's item, every step's ratchet.
    int swing = 0;
    int ratchet = 1;
};

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--bpm") {
            options.bpm = std::stof(value);
        } else if (key == "--seconds") {
            options.seconds = std::stod(value);
        } else if (key == "--idle") {
            options.idle = std::stod(value);
        } else if (key == "--device") {
            options.device = value;
        } else if (key == "--out") {
            options.out = value;
        } else if (key == "--step-every") {
            options.stepEvery = std::max(1, std::stoi(value));
        } else if (key == "--duration-item") {
            options.durationItem = std::stoi(value);
        } else if (key == "--program") {
            options.program = std::stoi(value);
        } else if (key == "--clock") {
            options.clock = value == "1";
        } else if (key == "--swing") {
            options.swing = std::stoi(value);
        } else if (key == "--ratchet") {
            options.ratchet = std::stoi(value);
        } else if (key == "--launched-ns") {
            options.launchedNs = std::stoll(value);
        }
    }
    return options;
}

// The program's MIDI platform with a stopwatch in front: the time each Note On leaves the
// program (before the back end stamps it) and how long each open takes.
class TimedPlatform : public mt::MidiPlatform {
  public:
    explicit TimedPlatform(std::unique_ptr<mt::MidiPlatform> inner) : inner_(std::move(inner)) {
        noteOnNs.reserve(100000);
    }

    std::vector<std::int64_t> noteOnNs;
    std::vector<std::int64_t> openNs;
    // Sent after each open, before the message that opened the device, with its due time.
    std::vector<std::uint32_t> setup;

    std::uint32_t OutGetNumDevs() override { return inner_->OutGetNumDevs(); }
    std::uint32_t OutGetDevCaps(std::uint32_t id, mt::MidiOutCaps& caps) override {
        return inner_->OutGetDevCaps(id, caps);
    }
    std::uint32_t OutOpen(mt::MidiOutHandle& handle, std::uint32_t id) override {
        const std::int64_t start = Monotonic();
        const std::uint32_t code = inner_->OutOpen(handle, id);
        openNs.push_back(Monotonic() - start);
        setupOwed_ = code == mt::kMidiOk;
        return code;
    }
    std::uint32_t OutShortMsg(mt::MidiOutHandle handle, std::uint32_t message,
                              mt::DueTime due) override {
        if ((message & 0xF0) == 0x90) {
            noteOnNs.push_back(Monotonic());
        }
        SendSetup(handle, due);
        return inner_->OutShortMsg(handle, message, due);
    }
    std::uint32_t OutShortMsgOnGrid(mt::MidiOutHandle handle, std::uint32_t message,
                                    mt::DueTime due, const mt::GridPosition& at) override {
        if ((message & 0xF0) == 0x90) {
            noteOnNs.push_back(Monotonic());
        }
        SendSetup(handle, due);
        return inner_->OutShortMsgOnGrid(handle, message, due, at);
    }
    std::uint32_t OutClose(mt::MidiOutHandle handle) override { return inner_->OutClose(handle); }
    void OutChosen(std::uint32_t deviceId) override { inner_->OutChosen(deviceId); }
    std::uint32_t GetErrorText(std::uint32_t code, std::u16string& text) override {
        return inner_->GetErrorText(code, text);
    }

  private:
    void SendSetup(mt::MidiOutHandle handle, mt::DueTime due) {
        if (!setupOwed_) {
            return;
        }
        setupOwed_ = false;
        for (const std::uint32_t message : setup) {
            inner_->OutShortMsg(handle, message, due);
        }
    }

    std::unique_ptr<mt::MidiPlatform> inner_;
    bool setupOwed_ = false;
};

// A bare thread sleeping to absolute deadlines on the engine's grid: what the machine allows.
class Probe {
  public:
    void Start(std::int64_t anchorNs, std::int64_t intervalNs) {
        lateNs_.reserve(100000);
        thread_ = std::thread([this, anchorNs, intervalNs] {
            pthread_setname_np(pthread_self(), "bare probe");
            for (std::int64_t k = 1; !stop_; ++k) {
                const std::int64_t deadline = anchorNs + k * intervalNs;
                timespec ts{static_cast<time_t>(deadline / 1000000000),
                            static_cast<long>(deadline % 1000000000)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
                }
                lateNs_.push_back(Monotonic() - deadline);
            }
            cpuNs_ = Now(CLOCK_THREAD_CPUTIME_ID);
        });
    }
    void Stop() {
        stop_ = true;
        thread_.join();
    }
    const std::vector<std::int64_t>& LateNs() const { return lateNs_; }
    std::int64_t CpuNs() const { return cpuNs_; }

  private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::vector<std::int64_t> lateNs_;
    std::int64_t cpuNs_ = 0;
};

// Notes the first paint of the window.
class FirstPaint : public QObject {
  public:
    std::int64_t realtimeNs = 0;
    std::int64_t monotonicNs = 0;
    // CPU time spent until then, by the whole process and by the GUI thread: what start-up costs,
    // whatever else the machine runs meanwhile.
    std::int64_t processCpuNs = 0;
    std::int64_t guiThreadCpuNs = 0;
    std::function<void()> then;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && realtimeNs == 0) {
            realtimeNs = Now(CLOCK_REALTIME);
            monotonicNs = Monotonic();
            processCpuNs = ProcessCpu();
            guiThreadCpuNs = Now(CLOCK_THREAD_CPUTIME_ID);
            QTimer::singleShot(0, this, [this] { then(); });
        }
        return QObject::eventFilter(watched, event);
    }
};

void WriteArray(std::FILE* out, const char* name, const std::vector<std::int64_t>& values) {
    std::fprintf(out, "  \"%s\": [", name);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::fprintf(out, "%s%lld", i == 0 ? "" : ",", static_cast<long long>(values[i]));
    }
    std::fprintf(out, "],\n");
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    // As the program's main() does.
    mt::PreferPlatform();
    const bool paintingPreferred = mt::PreferPaintingWithoutSharedMemory();
    QApplication application(argc, argv);
    mt::ForgetPaintingPreference(paintingPreferred);
    mt::PresentToDesktop();
    mt::hud::InstallHudLook(application);

    auto timed = std::make_unique<TimedPlatform>(mt::CreateDefaultMidiPlatform());
    TimedPlatform& platform = *timed;
    if (options.program >= 0) {
        platform.setup = {static_cast<std::uint32_t>(0xC0 | (options.program << 8)), 0x005BB0u,
                          0x005DB0u};
    }
    mt::Project1 program(std::move(timed), mt::CreateDefaultRegistryStore());
    mt::TMidiTronkel& window = *program.MidiTronkel;

    struct Figures {
        std::int64_t idleStart = 0, idleCpu = 0, idleEnd = 0;
        std::int64_t playStart = 0, playCpu = 0, playEnd = 0, playEndCpu = 0;
        std::int64_t openIdleStart = 0, openIdleCpu = 0, openIdleEnd = 0, openIdleEndCpu = 0;
        // The last seconds of each idle stretch: what idling costs once what ends by itself after
        // a while (the synthesizer's stream after a silence) has ended.
        std::int64_t settledStart = 0, settledCpu = 0, settledEndCpu = 0;
        std::int64_t openSettledStart = 0, openSettledCpu = 0;
        std::int64_t clickNs = 0, clickJackUs = 0;
        std::map<std::string, long long> playTicks, playEndTicks;
        std::int32_t device = -1;
        std::uint32_t interval = 0;
    } f;
    Probe probe;
    const auto ms = [](double seconds) { return static_cast<int>(seconds * 1000); };
    // The settled part of an idle stretch: its last four seconds.
    const double settledFrom = std::max(0.0, options.idle - 4.0);

    FirstPaint painted;
    const auto finish = [&] {
        f.openIdleEnd = Monotonic();
        f.openIdleEndCpu = ProcessCpu();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::FILE* out = std::fopen(options.out.c_str(), "w");
        if (out == nullptr) {
            std::perror(options.out.c_str());
        } else {
            std::fprintf(out, "{\n  \"bpm\": %g,\n  \"interval_ms\": %u,\n  \"step_every\": %d,\n",
                         static_cast<double>(options.bpm), f.interval, options.stepEvery);
            std::fprintf(out, "  \"clock\": %s,\n", options.clock ? "true" : "false");
            std::fprintf(out, "  \"swing_percent\": %d,\n  \"ratchet\": %d,\n",
                         mt::kSwingPercents.at(static_cast<std::size_t>(options.swing)),
                         options.ratchet);
            std::fprintf(out, "  \"program\": %d,\n", options.program);
            std::fprintf(out, "  \"start_to_window_ms\": %.3f,\n",
                         options.launchedNs == 0
                             ? -1.0
                             : static_cast<double>(painted.realtimeNs - options.launchedNs) / 1e6);
            std::fprintf(out, "  \"start_cpu_ms\": %.3f,\n  \"start_gui_thread_cpu_ms\": %.3f,\n",
                         static_cast<double>(painted.processCpuNs) / 1e6,
                         static_cast<double>(painted.guiThreadCpuNs) / 1e6);
            const auto share = [](std::int64_t cpu, std::int64_t start, std::int64_t end) {
                return 100.0 * static_cast<double>(cpu) / static_cast<double>(end - start);
            };
            std::fprintf(out, "  \"cpu_idle_percent\": %.4f,\n",
                         share(f.idleCpu, f.idleStart, f.idleEnd));
            std::fprintf(out, "  \"cpu_playing_percent\": %.4f,\n",
                         share(f.playEndCpu - f.playCpu - probe.CpuNs(), f.playStart, f.playEnd));
            std::fprintf(out, "  \"cpu_idle_open_percent\": %.4f,\n",
                         share(f.openIdleEndCpu - f.openIdleCpu, f.openIdleStart, f.openIdleEnd));
            std::fprintf(out, "  \"cpu_idle_settled_percent\": %.4f,\n",
                         share(f.settledEndCpu - f.settledCpu, f.settledStart, f.idleEnd));
            std::fprintf(
                out, "  \"cpu_idle_open_settled_percent\": %.4f,\n",
                share(f.openIdleEndCpu - f.openSettledCpu, f.openSettledStart, f.openIdleEnd));
            std::fprintf(out, "  \"idle_settled_seconds\": %.3f,\n",
                         static_cast<double>(f.idleEnd - f.settledStart) / 1e9);
            std::fprintf(out, "  \"cpu_playing_percent_by_thread\": {");
            const char* comma = "";
            const double playSeconds = static_cast<double>(f.playEnd - f.playStart) / 1e9;
            for (const auto& [name, ticks] : f.playEndTicks) {
                const long long before = f.playTicks.count(name) ? f.playTicks.at(name) : 0;
                std::fprintf(out, "%s\"%s\": %.3f", comma, name.c_str(),
                             100.0 * static_cast<double>(ticks - before) /
                                 static_cast<double>(sysconf(_SC_CLK_TCK)) / playSeconds);
                comma = ", ";
            }
            std::fprintf(out, "},\n");
            std::fprintf(out, "  \"peak_rss_kb\": %ld,\n", usage.ru_maxrss);
            std::fprintf(out, "  \"device\": \"%s\",\n",
                         program.Devices().MidiOut() != nullptr && f.device >= 0
                             ? program.Devices().MidiOut()->Devices()[f.device].Name.c_str()
                             : "");
            std::fprintf(out, "  \"click_ns\": %lld,\n  \"click_jack_us\": %lld,\n",
                         static_cast<long long>(f.clickNs), static_cast<long long>(f.clickJackUs));
            WriteArray(out, "open_ns", platform.openNs);
            WriteArray(out, "probe_late_ns", probe.LateNs());
            WriteArray(out, "note_on_ns", platform.noteOnNs);
            std::fprintf(out, "  \"end\": 0\n}\n");
            std::fclose(out);
        }
        window.Guarded([&] { window.CloseButton1Click(); });
    };
    const auto stop = [&] {
        window.Guarded([&] { window.ButtonStopClick(); });
        MT_COUNT_PLAYING();
        f.playEnd = Monotonic();
        f.playEndTicks = ThreadTicks();
        probe.Stop();
        f.playEndCpu = ProcessCpu();
        f.openIdleStart = Monotonic();
        f.openIdleCpu = ProcessCpu();
        f.openSettledStart = f.openIdleStart;
        f.openSettledCpu = f.openIdleCpu;
        QTimer::singleShot(ms(settledFrom), &window, [&] {
            f.openSettledStart = Monotonic();
            f.openSettledCpu = ProcessCpu();
        });
        QTimer::singleShot(ms(options.idle), &window, finish);
    };
    const auto play = [&] {
        f.idleEnd = Monotonic();
        f.settledEndCpu = ProcessCpu();
        f.idleCpu = f.settledEndCpu - f.idleCpu;
        for (int step = 0; step < mt::kStepCount; ++step) {
            window.Controls().StepCheckBoxes[step]->setChecked(step % options.stepEvery == 0);
            if (options.durationItem >= 0) {
                window.Controls().DurationBoxes[step]->SetItemIndex(options.durationItem);
            }
        }
        window.SwingMenu->actions().at(options.swing)->trigger();
        for (int step = 0; step < mt::kStepCount; ++step) {
            window.Grid().SetStepGroove(step, 0, options.ratchet);
        }
        if (window.SendMidiClockAction->isChecked() != options.clock) {
            window.SendMidiClockAction->setChecked(options.clock);
            window.Guarded([&] { window.SendMidiClockClick(); });
        }
        window.SpinBox1->SetValue(options.bpm);
        window.Guarded([&] { window.SpinBox1Change(); });
        f.interval = window.Ticker().Interval();
        // Timer1 runs from start-up, and Play keeps its period; so that the grid begins at the
        // click at every tempo (90 BPM is the start-up tempo), a new interval restarts it, as a
        // tempo change right before Play does.
        // The threads' CPU is read first: reading it takes a while, and the grid starts below.
        f.playTicks = ThreadTicks();
        f.playCpu = ProcessCpu();
        window.Ticker().SetInterval(f.interval + 1);
        window.Ticker().SetInterval(f.interval);
        f.playStart = Monotonic();
        f.clickNs = f.playStart;
        f.clickJackUs = Now(CLOCK_MONOTONIC_RAW) / 1000;
        MT_COUNT_PLAYING();
        window.Guarded([&] { window.ButtonPlayClick(); });
        probe.Start(f.clickNs, static_cast<std::int64_t>(f.interval) * 1000000);
        QTimer::singleShot(ms(options.seconds), &window, stop);
    };
    painted.then = [&] {
        // The device is chosen at once, as a stored choice is at start-up, so that idling is
        // measured with it chosen. It stays closed: the first Note On opens it, as on a fresh
        // start.
        mt::TMidiOutput* set = program.Devices().MidiOut();
        for (std::int32_t i = 0; set != nullptr && i < set->Devices().Count(); ++i) {
            if (set->Devices()[i].Name.find(options.device) != std::string::npos) {
                f.device = i;
                break;
            }
        }
        if (f.device < 0) {
            std::fprintf(stderr, "timing_bench: no device named like \"%s\"\n",
                         options.device.c_str());
            QApplication::exit(2);
            return;
        }
        mt::WindowDeviceBox box(*window.MidiDeviceComboBox, *window.ButtonPlay, *window.ButtonStop,
                                [](const std::string&) {});
        program.Devices().ChooseDevice(set->Devices()[f.device].PortName, box);
        // The soundfont loads on a worker after start-up; idle starts once that is done.
        QTimer::singleShot(1000, &window, [&] {
            f.idleStart = Monotonic();
            f.idleCpu = ProcessCpu();
            f.settledStart = f.idleStart;
            f.settledCpu = f.idleCpu;
            QTimer::singleShot(ms(settledFrom), &window, [&] {
                f.settledStart = Monotonic();
                f.settledCpu = ProcessCpu();
            });
            QTimer::singleShot(ms(options.idle), &window, play);
        });
    };
    window.Root1->installEventFilter(&painted);
    return program.Run();
}
