#include "midi/platform/jack/JackInput.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <time.h>

#include <cerrno>

#include "midi/MidiPlatform.h"
#include "midi/platform/jack/JackClient.h"

namespace mt {
namespace {

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

JackInput::JackInput(std::shared_ptr<JackClient> client, std::string source, MidiInputQueue& queue)
    : client_(std::move(client)), source_(std::move(source)), queue_(queue) {}

std::unique_ptr<JackInput> JackInput::Open(std::shared_ptr<JackClient> client,
                                           const std::string& name, const std::string& source,
                                           MidiInputQueue& queue, std::uint32_t& failure) {
    failure = kMidiOk;
    if (client->ServerGone()) {
        failure = kMidiNoDriver;
        return nullptr;
    }
    if (client->Port(source) == nullptr) {
        failure = kMidiBadDeviceId;
        return nullptr;
    }
    std::unique_ptr<JackInput> input(new JackInput(client, source, queue));
    JackClient& jack = *client;
    input->port_ = jack.Request([&jack, &name] {
        return jack_port_register(jack.Handle(), name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                  JackPortIsInput, 0);
    });
    if (input->port_ == nullptr) {
        failure = kMidiError;
        return nullptr;
    }
    if (!jack.Attach(input.get())) {
        failure = kMidiAllocated;
        return nullptr;  // the destructor unregisters the port
    }
    input->attached_ = true;
    if (!jack.Activate()) {
        failure = kMidiNoDriver;
        return nullptr;
    }
    const int connected = jack.Request([&jack, &input, &source] {
        return jack_connect(jack.Handle(), source.c_str(), jack_port_name(input->port_));
    });
    if (connected != 0 && connected != EEXIST) {
        failure = kMidiNoDevice;
        return nullptr;
    }
    return input;
}

JackInput::~JackInput() {
    JackClient& jack = *client_;
    if (attached_) {
        jack.Detach(this);
    }
    if (port_ != nullptr && !jack.ServerGone()) {
        jack.Request([&jack, this] { jack_port_unregister(jack.Handle(), port_); });
    }
    jack.DeactivateWhenUnused();
}

std::uint32_t JackInput::Status() const {
    if (client_->ServerGone()) {
        return kMidiNoDriver;
    }
    return client_->Port(source_) == nullptr ? kMidiNoDevice : kMidiOk;
}

void JackInput::Process(std::uint32_t frames, const CycleTimes& cycle) {
    void* buffer = jack_port_get_buffer(port_, frames);
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    if (count == 0) {
        return;
    }
    jack_client_t* client = client_->Handle();
    const jack_nframes_t first = cycle.startFrame;
    // The server's clock is not the one due times are on: both read now give the step between.
    const std::int64_t offsetNs = MonotonicNs() - static_cast<std::int64_t>(jack_get_time()) * 1000;
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0) {
            continue;
        }
        const jack_nframes_t frame = first + event.time;
        const auto usecs = static_cast<std::int64_t>(jack_frames_to_time(client, frame));
        queue_.Deliver(event.buffer, event.size, DueTime(usecs * 1000 + offsetNs), true, frame);
    }
}

}  // namespace mt
