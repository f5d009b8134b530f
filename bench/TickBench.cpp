// Timing benchmark: the real playback engine on the window's real precise timer, playing the
// window's step grid (every step ticked, so every tick sends and the LED chase and focus move), at
// the fastest tempo and at the default one. Prints the tick intervals and the engine's time per
// tick. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise. Not a test: timing on
// a shared machine varies, so nothing is asserted.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

#include "sequencer/PlaybackEngine.h"
#include "sequencer/Tempo.h"
#include "sequencer/TickClock.h"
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
    double p99 = 0;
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
    const auto p99Index = static_cast<std::size_t>(std::ceil(0.99 * values.size())) - 1;
    f.p99 = values[std::min(p99Index, values.size() - 1)];
    f.worst = values.back();
    return f;
}

struct Run {
    float bpm;
    int seconds;
};

void Measure(mt::TMidiTronkel& window, const Run& run) {
    CountingSender sender;
    mt::SteadyTickClock tickClock;
    mt::PreciseTimer timer;
    mt::QtTickTimer ticker(timer);
    ticker.SetInterval(mt::IntervalForBpm(run.bpm));
    ticker.SetEnabled(false);
    mt::PlaybackEngine engine(window.Grid(), sender, ticker, tickClock);

    std::vector<double> intervalsMs;
    std::vector<double> engineUs;
    Clock::time_point previous{};
    QObject::connect(&timer, &mt::PreciseTimer::timeout, [&] {
        const Clock::time_point start = Clock::now();
        if (previous != Clock::time_point{}) {
            intervalsMs.push_back(
                std::chrono::duration<double, std::milli>(start - previous).count());
        }
        previous = start;
        engine.Timer1Timer();
        engineUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    });

    engine.ButtonPlayClick();
    QEventLoop loop;
    QTimer::singleShot(run.seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    engine.ButtonStopClick();

    const Figures interval = Summarise(intervalsMs);
    const Figures cost = Summarise(engineUs);
    std::printf("| %5.0f | %4u | %5zu | %8.3f | %7.3f | %7.3f | %7.3f | %9.1f | %8.1f | %7ld |\n",
                static_cast<double>(run.bpm), ticker.Interval(), intervalsMs.size(), interval.mean,
                interval.stddev, interval.p99, interval.worst, cost.mean, cost.worst,
                sender.messages);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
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

    std::printf(
        "| BPM   | ms   | ticks | mean ms  | sd ms   | p99 ms  | worst ms| engine us | max us   | "
        "sent    |\n");
    std::printf(
        "|-------|------|-------|----------|---------|---------|---------|-----------|----------|--"
        "-------|\n");
    for (const Run& run : {Run{512.0f, 5}, Run{90.0f, 8}}) {
        Measure(window, run);
    }
    return 0;
}
