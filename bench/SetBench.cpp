// The set of patterns as a musician plays it, into the stamping receiver: the program as main()
// builds it, its window on the screen the environment names. First a pattern switch: pattern 1
// plays (C 4 on every step), pattern 2 (D 4 on every step) is clicked in the middle of a measure,
// and plays on from the next measure; then a chain (by default 1 1 2 3, pattern 3 E 4 on every
// step) plays for --seconds. Every note lasts 50 ms. Writes when each part began and ended and
// when the click came, on JACK's clock (CLOCK_MONOTONIC_RAW), for tools/bench.sh --set to lay
// the receiver's frames against; it asserts nothing.
//
//     set_bench --bpm 512 --seconds 60 --chain "1 1 2 3" --device bench-receiver --out set.json
#include <time.h>

#include <QApplication>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/Desktop.h"
#include "app/Project1.h"
#include "midi/Midi.h"
#include "midi/platform/DefaultMidiPlatform.h"
#include "settings/DefaultRegistryStore.h"
#include "ui/MidiTronkel.h"
#include "ui/WindowDeviceBox.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudLook.h"
#include "ui/controls/HudSpinBox.h"
#include "ui/controls/ImageView.h"

namespace {

std::int64_t JackUsecs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct Options {
    float bpm = 512;
    double seconds = 60;
    std::string device = "bench-receiver";
    std::string out = "set.json";
    std::vector<int> chain = {0, 0, 1, 2};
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
        } else if (key == "--device") {
            options.device = value;
        } else if (key == "--out") {
            options.out = value;
        } else if (key == "--chain") {
            options.chain.clear();
            std::istringstream numbers(value);
            for (int number = 0; numbers >> number;) {
                options.chain.push_back(number - 1);
            }
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    mt::PreferPlatform();
    const bool paintingPreferred = mt::PreferPaintingWithoutSharedMemory();
    QApplication application(argc, argv);
    mt::ForgetPaintingPreference(paintingPreferred);
    mt::PresentToDesktop();
    mt::hud::InstallHudLook(application);
    mt::Project1 program(mt::CreateDefaultMidiPlatform(), mt::CreateDefaultRegistryStore());
    mt::TMidiTronkel& window = *program.MidiTronkel;

    struct Times {
        std::int64_t switchPlay = 0, click = 0, switchStop = 0, chainPlay = 0, chainStop = 0;
        std::uint32_t interval = 0;
    } t;
    const auto ms = [](double seconds) { return static_cast<int>(seconds * 1000); };
    const auto guarded = [&window](auto&& action) { window.Guarded(action); };
    // Pattern slot's steps: every step ticked, its note (C, D, E, ... in octave 4), 50 ms.
    const auto fill = [&](int slot) {
        guarded([&] { window.PatternButtonClick(slot, false); });
        for (int step = 0; step < mt::kStepCount; ++step) {
            window.Controls().StepCheckBoxes[step]->setChecked(true);
            window.Controls().LetterBoxes[step]->SetItemIndex(slot % 7);
            window.Controls().DurationBoxes[step]->SetItemIndex(1);
        }
    };
    const auto finish = [&] {
        std::FILE* out = std::fopen(options.out.c_str(), "w");
        if (out != nullptr) {
            std::fprintf(out,
                         "{\"bpm\": %g, \"interval_ms\": %u, \"switch_play_us\": %lld, "
                         "\"click_us\": %lld, \"switch_stop_us\": %lld, \"chain_play_us\": %lld, "
                         "\"chain_stop_us\": %lld, \"chain\": [",
                         static_cast<double>(options.bpm), t.interval,
                         static_cast<long long>(t.switchPlay), static_cast<long long>(t.click),
                         static_cast<long long>(t.switchStop), static_cast<long long>(t.chainPlay),
                         static_cast<long long>(t.chainStop));
            for (std::size_t i = 0; i < options.chain.size(); ++i) {
                std::fprintf(out, "%s%d", i == 0 ? "" : ", ", options.chain[i] + 1);
            }
            std::fprintf(out, "]}\n");
            std::fclose(out);
        }
        guarded([&] { window.CloseButton1Click(); });
    };
    const auto chain = [&] {
        for (const int slot : options.chain) {
            guarded([&] { window.PatternButtonClick(slot, true); });
        }
        guarded([&] { window.PatternButtonClick(options.chain.front(), false); });
        t.chainPlay = JackUsecs();
        guarded([&] { window.ButtonPlayClick(); });
        QTimer::singleShot(ms(options.seconds), &window, [&] {
            guarded([&] { window.ButtonStopClick(); });
            t.chainStop = JackUsecs();
            QTimer::singleShot(1000, &window, finish);
        });
    };
    const auto play = [&] {
        for (int slot = 0; slot < 3; ++slot) {
            fill(slot);
        }
        guarded([&] { window.PatternButtonClick(0, false); });
        window.SpinBox1->SetValue(options.bpm);
        guarded([&] { window.SpinBox1Change(); });
        t.interval = window.Ticker().Interval();
        t.switchPlay = JackUsecs();
        guarded([&] { window.ButtonPlayClick(); });
        // In the middle of the third measure, wherever the tick is.
        const double measure = 16.0 * t.interval / 1000.0;
        QTimer::singleShot(ms(measure * 2.4), &window, [&, measure] {
            t.click = JackUsecs();
            guarded([&] { window.PatternButtonClick(1, false); });
            QTimer::singleShot(ms(measure * 2.6), &window, [&] {
                guarded([&] { window.ButtonStopClick(); });
                t.switchStop = JackUsecs();
                QTimer::singleShot(1000, &window, chain);
            });
        });
    };
    QTimer::singleShot(1500, &window, [&] {
        mt::TMidiOutput* set = program.Devices().MidiOut();
        std::int32_t device = -1;
        for (std::int32_t i = 0; set != nullptr && i < set->Devices().Count(); ++i) {
            if (set->Devices()[i].Name.find(options.device) != std::string::npos) {
                device = i;
                break;
            }
        }
        if (device < 0) {
            std::fprintf(stderr, "set_bench: no device named like \"%s\"\n",
                         options.device.c_str());
            QApplication::exit(2);
            return;
        }
        mt::WindowDeviceBox box(*window.MidiDeviceComboBox, *window.ButtonPlay, *window.ButtonStop,
                                [](const std::string&) {});
        program.Devices().ChooseDevice(set->Devices()[device].PortName, box);
        QTimer::singleShot(1000, &window, play);
    });
    return program.Run();
}
