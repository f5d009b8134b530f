// Timing benchmark: the real playback engine on the window's real precise timer, playing the
// window's step grid (every step ticked, so every tick sends and the LED chase and focus move), at
// the fastest tempo and at the default one. Prints the tick intervals, each tick's lateness
// against its grid (the deadline the system's wake-up names, or for the QTimer the start plus
// whole intervals, the nearest) and the engine's time per tick. Runs on the offscreen platform
// unless QT_QPA_PLATFORM says otherwise (under Wine: WINEQT_QPA_PLATFORM). Not a test: timing on
// a shared machine varies, so nothing is asserted.
//
//   tick_bench [--seconds N] [--bpm "512 90"] [--qtimer] [--label TEXT]
//     --seconds  how long each tempo plays (default 5 s at 512 BPM, 8 s at 90)
//     --qtimer   Qt's precise timer even where the system has a wake-up of its own
//     --label    a first column for every line (which program, which run)
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "sequencer/PlaybackEngine.h"
#include "sequencer/Tempo.h"
#include "sequencer/TickClock.h"
#include "system/PeriodicWakeup.h"
#include "ui/MidiTronkel.h"
#include "ui/PreciseTimer.h"
#include "ui/QtTickTimer.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudLook.h"

namespace {

using Clock = std::chrono::steady_clock;

class CountingSender : public mt::MidiSender {
  public:
    long messages = 0;
    mt::MidiDeviceId ChosenDevice() const override { return 1; }
    void Send(mt::MidiDeviceId, std::uint8_t, std::uint8_t, std::uint8_t, mt::DueTime) override {
        ++messages;
    }
};

struct Figures {
    double mean = 0;
    double stddev = 0;
    double p50 = 0;
    double p99 = 0;
    double least = 0;
    double worst = 0;
};

Figures Summarise(std::vector<double> values) {
    Figures f;
    if (values.empty()) {
        return f;
    }
    f.mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
    double squares = 0;
    for (double v : values) {
        squares += (v - f.mean) * (v - f.mean);
    }
    f.stddev = std::sqrt(squares / values.size());
    std::sort(values.begin(), values.end());
    f.p50 = values[values.size() / 2];
    f.least = values.front();
    const auto p99Index = static_cast<std::size_t>(std::ceil(0.99 * values.size())) - 1;
    f.p99 = values[std::min(p99Index, values.size() - 1)];
    f.worst = values.back();
    return f;
}

struct Run {
    float bpm;
    int seconds;
};

struct Options {
    std::vector<Run> runs{Run{512.0f, 5}, Run{90.0f, 8}};
    bool qtimer = false;
    std::string label;
};

double Ms(Clock::duration value) {
    return std::chrono::duration<double, std::milli>(value).count();
}

void Measure(mt::TMidiTronkel& window, const Run& run, const Options& options) {
    CountingSender sender;
    mt::SteadyTickClock tickClock;
    auto timer = options.qtimer ? std::make_unique<mt::PreciseTimer>(nullptr, nullptr)
                                : std::make_unique<mt::PreciseTimer>();
    mt::QtTickTimer ticker(*timer);
    ticker.SetInterval(mt::IntervalForBpm(run.bpm));
    ticker.SetEnabled(false);
    mt::PlaybackEngine engine(window.Grid(), sender, ticker, tickClock);

    std::vector<double> intervalsMs;
    std::vector<double> latenessMs;
    std::vector<double> engineUs;
    Clock::time_point previous{};
    Clock::time_point started{};
    const Clock::duration interval = std::chrono::milliseconds(ticker.Interval());
    QObject::connect(timer.get(), &mt::PreciseTimer::timeout, [&] {
        const Clock::time_point start = Clock::now();
        if (previous != Clock::time_point{}) {
            intervalsMs.push_back(Ms(start - previous));
        }
        previous = start;
        if (timer->DueTime().count() != 0) {
            latenessMs.push_back(Ms(start.time_since_epoch() - timer->DueTime()));
        } else {
            // The QTimer's grid: whole intervals from its start, the nearest deadline (a tick may
            // come early where the timer rounds).
            const double intervals = std::round(Ms(start - started) / Ms(interval));
            latenessMs.push_back(Ms(start - started) - intervals * Ms(interval));
        }
        engine.Timer1Timer();
        engineUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    });

    started = Clock::now();
    engine.ButtonPlayClick();
    QEventLoop loop;
    QTimer::singleShot(run.seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    engine.ButtonStopClick();

    const Figures spacing = Summarise(intervalsMs);
    const Figures late = Summarise(latenessMs);
    const Figures cost = Summarise(engineUs);
    if (!options.label.empty()) {
        std::printf("| %s ", options.label.c_str());
    }
    std::printf(
        "| %5.0f | %-6s | %4u | %5zu | %8.3f | %7.3f | %7.3f | %7.3f | %7.3f | %7.3f | %7.3f | "
        "%9.1f | %8.1f | %7ld |\n",
        static_cast<double>(run.bpm), timer->WakesToTheMicrosecond() ? "wakeup" : "qtimer",
        ticker.Interval(), intervalsMs.size(), spacing.mean, spacing.stddev, spacing.p99,
        spacing.worst, late.p50, late.p99, late.worst, cost.mean, cost.worst, sender.messages);
    std::fflush(stdout);
}

bool ReadOptions(int argc, char** argv, Options& options) {
    int seconds = 0;
    std::vector<float> tempos;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--qtimer") {
            options.qtimer = true;
        } else if (arg == "--seconds" && hasValue) {
            seconds = std::atoi(argv[++i]);
        } else if (arg == "--bpm" && hasValue) {
            const std::string list = argv[++i];
            std::size_t at = 0;
            while (at < list.size()) {
                std::size_t used = 0;
                tempos.push_back(std::stof(list.substr(at), &used));
                at += used;
                while (at < list.size() && list[at] == ' ') {
                    ++at;
                }
            }
        } else if (arg == "--label" && hasValue) {
            options.label = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: tick_bench [--seconds N] [--bpm \"512 90\"] [--qtimer] "
                         "[--label TEXT]\n");
            return false;
        }
    }
    if (!tempos.empty()) {
        options.runs.clear();
        for (float bpm : tempos) {
            options.runs.push_back(Run{bpm, 5});
        }
    }
    if (seconds > 0) {
        for (Run& run : options.runs) {
            run.seconds = seconds;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    Options options;
    if (!ReadOptions(argc, argv, options)) {
        return 2;
    }
    mt::hud::InstallHudLook(application);

    CountingSender idle;
    mt::SteadyTickClock clock;
    mt::TMidiTronkel window(mt::WindowServices{idle, clock});
    window.Timer1->stop();  // the benchmark's own timer drives the engine
    for (int step = 0; step < mt::kStepCount; ++step) {
        window.Controls().StepCheckBoxes[step]->setChecked(true);
        window.Controls().DurationBoxes[step]->SetItemIndex(1);  // 50 ms: a Note Off every tick
    }
    window.show();

    if (!options.label.empty()) {
        std::printf("| run ");
    }
    std::printf(
        "| BPM   | timer  | ms   | ticks | mean ms  | sd ms   | p99 ms  | worst ms| late p50| "
        "late p99| late max| engine us | max us   | sent    |\n");
    if (!options.label.empty()) {
        std::printf("|-----");
    }
    std::printf(
        "|-------|--------|------|-------|----------|---------|---------|---------|---------|"
        "---------|---------|-----------|----------|---------|\n");
    for (const Run& run : options.runs) {
        Measure(window, run, options);
    }
    return 0;
}
