// A bare sender through RtMidi's JACK output, for comparison with the program: the CPU a JACK
// MIDI client costs on this machine when it does nothing else. It opens RtMidi's JACK output to
// the port named by --device, stays idle for --idle seconds, then sends a Note Off and a Note On
// on every deadline of the tempo's grid (sleeping to absolute deadlines) for --seconds. Writes
// the CPU shares as JSON.
//
//     rtmidi_sender --device bench-receiver --bpm 512 --seconds 20 --idle 5 --out rtmidi.json
#include <time.h>

#include <RtMidi.h>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sequencer/Tempo.h"

namespace {

std::int64_t Now(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void SleepUntil(std::int64_t deadline) {
    const timespec ts{static_cast<time_t>(deadline / 1000000000),
                      static_cast<long>(deadline % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string device = "bench-receiver";
    std::string out = "rtmidi.json";
    float bpm = 512;
    double seconds = 20;
    double idle = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--device") {
            device = value;
        } else if (key == "--out") {
            out = value;
        } else if (key == "--bpm") {
            bpm = std::stof(value);
        } else if (key == "--seconds") {
            seconds = std::stod(value);
        } else if (key == "--idle") {
            idle = std::stod(value);
        }
    }
    auto midi = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "rtmidi-sender");
    unsigned port = midi->getPortCount();
    for (unsigned i = 0; i < midi->getPortCount(); ++i) {
        if (midi->getPortName(i).find(device) != std::string::npos) {
            port = i;
            break;
        }
    }
    if (port == midi->getPortCount()) {
        std::fprintf(stderr, "rtmidi_sender: no port named like \"%s\"\n", device.c_str());
        return 2;
    }
    midi->openPort(port);
    // Let the connection settle before the idle measurement starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const auto span = [](double s) { return static_cast<std::int64_t>(s * 1e9); };
    const std::int64_t idleStart = Now(CLOCK_MONOTONIC);
    const std::int64_t idleCpu = Now(CLOCK_PROCESS_CPUTIME_ID);
    SleepUntil(idleStart + span(idle));
    const double idleShare = 100.0 * static_cast<double>(Now(CLOCK_PROCESS_CPUTIME_ID) - idleCpu) /
                             static_cast<double>(Now(CLOCK_MONOTONIC) - idleStart);

    const std::int64_t interval = static_cast<std::int64_t>(mt::IntervalForBpm(bpm)) * 1000000;
    const std::int64_t playStart = Now(CLOCK_MONOTONIC);
    const std::int64_t playCpu = Now(CLOCK_PROCESS_CPUTIME_ID);
    std::vector<unsigned char> on{0x90, 60, 100};
    std::vector<unsigned char> off{0x80, 60, 0};
    for (std::int64_t k = 1; k * interval <= span(seconds); ++k) {
        SleepUntil(playStart + k * interval);
        midi->sendMessage(&off);
        midi->sendMessage(&on);
    }
    const double playShare = 100.0 * static_cast<double>(Now(CLOCK_PROCESS_CPUTIME_ID) - playCpu) /
                             static_cast<double>(Now(CLOCK_MONOTONIC) - playStart);
    midi->sendMessage(&off);
    midi->closePort();

    std::FILE* file = std::fopen(out.c_str(), "w");
    if (file == nullptr) {
        std::perror(out.c_str());
        return 1;
    }
    std::fprintf(file, "{\"cpu_idle_open_percent\": %.4f, \"cpu_playing_percent\": %.4f}\n",
                 idleShare, playShare);
    std::fclose(file);
    return 0;
}
