// The program as main() builds it, in an Ableton Link session, as a second peer for tests that
// run it in a network namespace of its own: on the JACK server the test started and a settings
// folder of the test's, it picks the port named on its command line, gives every step a note of
// its own and turns "Ableton Link" on. It takes a command a line on its standard input and says
// what the window shows whenever that changes, a line each:
//
//     link_peer_program SETTINGS_FOLDER PORT_NAME
//
//     in:  play | stop | tempo BPM
//     out: mark <the Link mark's text> | tempo <the BPM box, to a tenth> | playing 0|1
//
// It ends when its standard input closes.
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/Project1.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "settings/FileRegistryStore.h"
#include "tests/e2e/LinkSetup.h"
#include "tests/e2e/WindowSetup.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudSpinBox.h"

namespace {

// What the window shows, as last said.
struct Shown {
    std::string mark;
    std::string tempo;
    int playing = -1;
};

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SETTINGS_FOLDER PORT_NAME\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    auto owned = mt::test::ProgramOnJack(std::make_shared<mt::FileRegistryStore>(argv[1]));
    mt::Project1& program = *owned;
    mt::TMidiTronkel& window = *program.MidiTronkel;
    if (!mt::test::PickDevice(window, argv[2])) {
        std::fprintf(stderr, "no port %s\n", argv[2]);
        return 2;
    }
    if (!program.Devices().DeviceOpen()) {
        window.Guarded([&window] { window.MidiDeviceComboBoxChange(); });
    }
    mt::test::GiveEveryStepANoteOfItsOwn(window, mt::kStepCount, 1);
    window.Guarded([&window] { window.AbletonLinkAction->trigger(); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            QApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            window.Guarded([&] {
                if (line == "play") {
                    window.ButtonPlayClick();
                } else if (line == "stop") {
                    window.ButtonStopClick();
                } else if (line.rfind("tempo ", 0) == 0) {
                    window.Playing().SetTempo(std::strtof(line.c_str() + 6, nullptr));
                }
            });
        }
    });

    Shown shown;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        const std::string mark = window.LinkMark->text().toStdString();
        if (mark != shown.mark) {
            shown.mark = mark;
            Say("mark " + mark);
        }
        char tempo[32];
        std::snprintf(tempo, sizeof tempo, "%.1f", static_cast<double>(window.SpinBox1->Value()));
        if (tempo != shown.tempo) {
            shown.tempo = tempo;
            Say(std::string("tempo ") + tempo);
        }
        const int playing = window.Playing().Engine().PlayState == mt::kPlayStatePlay ? 1 : 0;
        if (playing != shown.playing) {
            shown.playing = playing;
            Say("playing " + std::to_string(playing));
        }
    });
    look.start(10);
    return program.Run();
}
