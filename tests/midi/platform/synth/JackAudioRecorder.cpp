#include "tests/midi/platform/synth/JackAudioRecorder.h"

#include <jack/jack.h>
#include <time.h>

#include <algorithm>
#include <cmath>

namespace mt::test {

JackAudioRecorder::JackAudioRecorder(double seconds) {
    jack_status_t status{};
    client_ = jack_client_open("synth-recorder", JackNoStartServer, &status);
    if (client_ == nullptr) {
        failure_ = "cannot connect to the JACK server (status " + std::to_string(status) + ")";
        return;
    }
    rate_ = jack_get_sample_rate(client_);
    // Allocated before the process thread runs: it must never allocate.
    buffer_.resize(static_cast<std::size_t>(seconds * rate_));
    input_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (input_ == nullptr || jack_set_process_callback(client_, &Process, this) != 0 ||
        jack_activate(client_) != 0) {
        failure_ = "cannot set up the recording client";
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackAudioRecorder::~JackAudioRecorder() {
    if (client_ != nullptr) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

std::uint32_t JackAudioRecorder::Period() const {
    return jack_get_buffer_size(client_);
}

bool JackAudioRecorder::Connect(const std::string& source) {
    const std::string target = std::string(jack_get_client_name(client_)) + ":in";
    return jack_connect(client_, source.c_str(), target.c_str()) == 0;
}

bool JackAudioRecorder::HasPort(const std::string& name) const {
    return jack_port_by_name(client_, name.c_str()) != nullptr;
}

std::vector<std::string> JackAudioRecorder::ClientsNamedLike(const std::string& prefix) const {
    std::vector<std::string> clients;
    const char** ports = jack_get_ports(client_, nullptr, nullptr, 0);
    if (ports == nullptr) {
        return clients;
    }
    for (const char** port = ports; *port != nullptr; ++port) {
        const std::string name = *port;
        const std::string client = name.substr(0, name.find(':'));
        if (client.starts_with(prefix) &&
            std::find(clients.begin(), clients.end(), client) == clients.end()) {
            clients.push_back(client);
        }
    }
    jack_free(ports);
    return clients;
}

std::vector<float> JackAudioRecorder::Samples() const {
    const std::size_t frames = written_.load(std::memory_order_acquire);
    return {buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(frames)};
}

void JackAudioRecorder::ExpectSound(float threshold) {
    threshold_.store(threshold);
    heardAt_.store(-1);
    listening_.store(true);
}

std::optional<std::int64_t> JackAudioRecorder::HeardAt() const {
    const std::int64_t at = heardAt_.load();
    return at < 0 ? std::nullopt : std::optional<std::int64_t>(at);
}

std::int64_t JackAudioRecorder::MonotonicNs() {
    // JACK's own clock is CLOCK_MONOTONIC_RAW; the sender reads this one, so both sides use it.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int JackAudioRecorder::Process(std::uint32_t frames, void* self) {
    auto& recorder = *static_cast<JackAudioRecorder*>(self);
    const std::int64_t now = MonotonicNs();
    const auto* in = static_cast<const float*>(jack_port_get_buffer(recorder.input_, frames));
    if (recorder.listening_.load()) {
        const float threshold = recorder.threshold_.load();
        if (std::any_of(in, in + frames, [&](float s) { return std::fabs(s) > threshold; })) {
            recorder.heardAt_.store(now);
            recorder.listening_.store(false);
        }
    }
    if (recorder.recording_.load()) {
        // Placed by the server's frame counter, not by counting cycles: a cycle the recorder
        // missed on a busy machine stays a gap of silence, and the later frames stay where
        // they were played.
        const jack_nframes_t frame = jack_last_frame_time(recorder.client_);
        if (recorder.firstFrame_ < 0) {
            recorder.firstFrame_ = frame;
        }
        const auto at =
            std::max<std::size_t>(static_cast<std::size_t>(static_cast<jack_nframes_t>(
                                      frame - static_cast<jack_nframes_t>(recorder.firstFrame_))),
                                  recorder.written_.load(std::memory_order_relaxed));
        if (at < recorder.buffer_.size()) {
            const std::size_t count = std::min<std::size_t>(frames, recorder.buffer_.size() - at);
            std::copy(in, in + count, recorder.buffer_.begin() + static_cast<std::ptrdiff_t>(at));
            recorder.written_.store(at + count, std::memory_order_release);
        }
    }
    return 0;
}

}  // namespace mt::test
