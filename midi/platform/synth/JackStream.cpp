#include "midi/platform/synth/JackStream.h"

#include <jack/jack.h>
#include <time.h>

#include <algorithm>

#include "midi/platform/PortNames.h"
#include "midi/platform/jack/JackClient.h"

namespace mt {

JackStream::JackStream(std::shared_ptr<JackClient> client, RenderFunction render, void* data)
    : client_(std::move(client)), render_(render), data_(data) {}

std::unique_ptr<JackStream> JackStream::Open(RenderFunction render, void* data) {
    std::shared_ptr<JackClient> client = JackClient::Open();
    if (!client || client->ServerGone()) {
        return nullptr;
    }
    std::unique_ptr<JackStream> stream(new JackStream(client, render, data));
    JackClient& jack = *client;
    jack_client_t* handle = jack.Handle();
    stream->left_ = jack.Request([handle] {
        return jack_port_register(handle, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    });
    stream->right_ = jack.Request([handle] {
        return jack_port_register(handle, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    });
    if (stream->left_ == nullptr || stream->right_ == nullptr) {
        return nullptr;  // the destructor unregisters what was registered
    }
    return stream;
}

bool JackStream::Start() {
    JackClient& jack = *client_;
    jack_client_t* handle = jack.Handle();
    attached_ = attached_ || jack.Attach(this);
    if (!attached_ || !jack.Activate()) {
        return false;
    }
    // Like any other player the synthesizer connects itself to the speakers.
    const char** speakers = jack_get_ports(handle, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | JackPortIsInput);
    if (speakers != nullptr) {
        jack_port_t* ours[] = {left_, right_};
        for (int i = 0; i < 2 && speakers[i] != nullptr; ++i) {
            jack.Request([handle, &ours, speakers, i] {
                return jack_connect(handle, jack_port_name(ours[i]), speakers[i]);
            });
        }
        jack_free(speakers);
    }
    return true;
}

JackStream::~JackStream() {
    JackClient& jack = *client_;
    if (attached_) {
        jack.Detach(this);
    }
    jack_client_t* handle = jack.Handle();
    for (jack_port_t* port : {left_, right_}) {
        if (port != nullptr && !jack.ServerGone()) {
            jack.Request([handle, port] { jack_port_unregister(handle, port); });
        }
    }
    jack.DeactivateWhenUnused();
}

std::uint32_t JackStream::SampleRate() const {
    return client_->SampleRate();
}

bool JackStream::ServerGone() const {
    return client_->ServerGone();
}

bool JackStream::Renamed() const {
    return client_->RequestedName() != OwnClientName();
}

void JackStream::Process(std::uint32_t frames, const CycleTimes& cycle) {
    // When the cycle began, on CLOCK_MONOTONIC: the server tells it on its own clock, which runs
    // apart from that one (CLOCK_MONOTONIC_RAW, hundreds of ms off); the time since then is the
    // same on both.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const jack_time_t serverNow = jack_get_time();
    const auto since =
        static_cast<std::int64_t>(serverNow > cycle.startUsecs ? serverNow - cycle.startUsecs : 0);
    const std::int64_t cycleStartNs =
        static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec - since * 1000;
    auto* left = static_cast<float*>(jack_port_get_buffer(left_, frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(right_, frames));
    if (render_(data_, static_cast<int>(frames), left, right, cycleStartNs) != 0) {
        std::fill_n(left, frames, 0.0f);
        std::fill_n(right, frames, 0.0f);
    }
}

}  // namespace mt
