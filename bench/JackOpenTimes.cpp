// How long a new JACK MIDI connection takes to go live on this server: the steps the program's
// JACK output takes when the first note opens a device (register a port, join the server's cycle,
// connect to the destination), timed until the first process cycle that sees the connection
// (what a port writes before that is lost). Repeated --times times; prints each time in ms and
// writes them as JSON. The fixed latency of the program's JACK output has to cover these.
//
//     jack_open_times --device bench-receiver:in --times 30 --out open.json
#include <jack/jack.h>
#include <jack/midiport.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

std::int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct State {
    std::atomic<jack_port_t*> port{nullptr};
    // The first cycle that saw the port connected; 0 until then.
    std::atomic<std::int64_t> liveNs{0};
    std::atomic<std::int64_t> firstCycleNs{0};
};

int Process(jack_nframes_t frames, void* arg) {
    auto& state = *static_cast<State*>(arg);
    jack_port_t* port = state.port.load();
    if (port == nullptr) {
        return 0;
    }
    if (state.firstCycleNs.load() == 0) {
        state.firstCycleNs = MonotonicNs();
    }
    void* buffer = jack_port_get_buffer(port, frames);
    jack_midi_clear_buffer(buffer);
    if (state.liveNs.load() == 0 && jack_port_connected(port) > 0) {
        state.liveNs = MonotonicNs();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string device = "bench-receiver:in";
    std::string out = "open.json";
    int times = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--device") {
            device = argv[i + 1];
        } else if (key == "--times") {
            times = std::stoi(argv[i + 1]);
        } else if (key == "--out") {
            out = argv[i + 1];
        }
    }
    jack_client_t* client = jack_client_open("jack-open-times", JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "jack_open_times: no JACK server\n");
        return 2;
    }
    State state;
    jack_set_process_callback(client, &Process, &state);
    std::vector<double> activeMs;
    std::vector<double> liveMs;
    for (int run = 0; run < times; ++run) {
        state.liveNs = 0;
        state.firstCycleNs = 0;
        const std::int64_t start = MonotonicNs();
        jack_port_t* port =
            jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        state.port = port;
        if (port == nullptr || jack_activate(client) != 0 ||
            jack_connect(client, jack_port_name(port), device.c_str()) != 0) {
            std::fprintf(stderr, "jack_open_times: cannot connect to %s\n", device.c_str());
            return 1;
        }
        while (state.liveNs.load() == 0 && MonotonicNs() - start < 2000000000) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        activeMs.push_back(static_cast<double>(state.firstCycleNs.load() - start) / 1e6);
        liveMs.push_back(static_cast<double>(state.liveNs.load() - start) / 1e6);
        std::printf("open %2d: first cycle after %.2f ms, connection live after %.2f ms\n", run,
                    activeMs.back(), liveMs.back());
        state.port = nullptr;
        jack_deactivate(client);
        jack_port_unregister(client, port);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    jack_client_close(client);
    std::FILE* file = std::fopen(out.c_str(), "w");
    if (file == nullptr) {
        std::perror(out.c_str());
        return 1;
    }
    std::fprintf(file, "{\"first_cycle_ms\": [");
    for (std::size_t i = 0; i < activeMs.size(); ++i) {
        std::fprintf(file, "%s%.3f", i == 0 ? "" : ",", activeMs[i]);
    }
    std::fprintf(file, "], \"live_ms\": [");
    for (std::size_t i = 0; i < liveMs.size(); ++i) {
        std::fprintf(file, "%s%.3f", i == 0 ? "" : ",", liveMs[i]);
    }
    std::fprintf(file, "]}\n");
    std::fclose(file);
    return 0;
}
