#pragma once

// What the whole-program Link tests and the Link benchmark share: the look at the network they
// run in (Link sends to every interface that is up), the program on the JACK server, and the
// server's frame and latencies as a client of their own reads them.

#include <jack/jack.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Project1.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "settings/RegistryStore.h"
#include "tests/e2e/JackMidiReceiver.h"

namespace mt::test {

// The network interfaces of this namespace as `ip` lists them, separated by spaces ("lo", or "lo
// linkhere@if2" across a veth pair).
inline std::string NetworkInterfaces() {
    std::string names;
    if (FILE* ip = ::popen("ip -o link show | cut -d: -f2 | tr -d ' ' | tr '\\n' ' '", "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, ip) != nullptr) {
            names += buffer;
        }
        ::pclose(ip);
    }
    while (!names.empty() && names.back() == ' ') {
        names.pop_back();
    }
    return names;
}

// The program as main() builds it on the JACK server, its settings in store.
inline std::unique_ptr<Project1> ProgramOnJack(std::shared_ptr<RegistryStore> store) {
    auto platform = std::make_unique<JackMidiPlatform>();
    std::shared_ptr<Transport> transport = platform->TransportControl();
    return std::make_unique<Project1>(std::move(platform), std::move(store), nullptr,
                                      SessionOptions{}, transport);
}

// The server's frame now; 0 where no server answers.
inline std::uint64_t JackFrameNow() {
    jack_client_t* probe = jack_client_open("miditronkel-now", JackNoStartServer, nullptr);
    const std::uint64_t now = probe != nullptr ? jack_frame_time(probe) : 0;
    if (probe != nullptr) {
        jack_client_close(probe);
    }
    return now;
}

// How long after this port what it writes sounds, in frames: its playback latency, which Link
// asks a peer to compensate; -1 where there is no such port.
inline double PlaybackLatencyFrames(const std::string& port) {
    jack_client_t* probe = jack_client_open("miditronkel-latency", JackNoStartServer, nullptr);
    if (probe == nullptr) {
        return -1;
    }
    double frames = -1;
    if (jack_port_t* found = jack_port_by_name(probe, port.c_str())) {
        jack_latency_range_t range{0, 0};
        jack_port_get_latency_range(found, JackPlaybackLatency, &range);
        frames = range.max;
    }
    jack_client_close(probe);
    return frames;
}

// The frames of the Note Ons a receiver got from frame `from` on, of the steps (told by their
// notes: GiveEveryStepANoteOfItsOwn) that keep takes.
inline std::vector<std::uint64_t> NoteOnFrames(JackMidiReceiver& receiver,
                                               const std::map<int, int>& stepOfNote,
                                               std::uint64_t from,
                                               const std::function<bool(int step)>& keep) {
    const auto messages = receiver.WaitFor(0, std::chrono::milliseconds(0));
    const auto frames = receiver.Frames();
    std::vector<std::uint64_t> found;
    for (std::size_t i = 0; i < messages.size() && i < frames.size(); ++i) {
        if (messages[i].size() < 3 || messages[i][0] != 0x90 || frames[i] < from) {
            continue;
        }
        const auto step = stepOfNote.find(messages[i][1]);
        if (step != stepOfNote.end() && keep(step->second)) {
            found.push_back(frames[i]);
        }
    }
    return found;
}

}  // namespace mt::test
