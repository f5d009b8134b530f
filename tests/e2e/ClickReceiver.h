#pragma once

#include <jack/jack.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

namespace mt::test {

// An audio input stamping every click's onset with its frame: the first sample of a sound after a
// quiet stretch.
class ClickReceiver {
  public:
    explicit ClickReceiver(const char* name) {
        client_ = jack_client_open(name, JackNoStartServer, nullptr);
        if (client_ == nullptr) {
            return;
        }
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &ClickReceiver::Process, this);
        jack_activate(client_);
    }
    ~ClickReceiver() {
        if (client_ != nullptr) {
            jack_client_close(client_);
        }
    }
    bool Connect(const char* source) {
        return client_ != nullptr && jack_connect(client_, source, jack_port_name(port_)) == 0;
    }
    std::vector<std::uint64_t> Onsets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return onsets_;
    }

  private:
    static int Process(jack_nframes_t frames, void* self) {
        auto& me = *static_cast<ClickReceiver*>(self);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(me.port_, frames));
        const jack_nframes_t first = jack_last_frame_time(me.client_);
        for (jack_nframes_t i = 0; i < frames; ++i) {
            if (std::fabs(in[i]) > 0.01f) {
                if (me.quiet_ > 2400) {
                    std::lock_guard<std::mutex> lock(me.mutex_);
                    me.onsets_.push_back(static_cast<std::uint64_t>(first) + i);
                }
                me.quiet_ = 0;
            } else {
                ++me.quiet_;
            }
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::uint64_t quiet_ = 1u << 20;
    std::mutex mutex_;
    std::vector<std::uint64_t> onsets_;
};

}  // namespace mt::test
