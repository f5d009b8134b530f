#pragma once

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "midi/platform/rtmidi/PortNames.h"

namespace mt {

// libjack prints on stderr while a client fails to reach a server; it is no error for us.
// Only for the short time of one client open: the previous handlers come back afterwards.
class QuietJack {
  public:
    QuietJack() : error_(jack_error_callback), info_(jack_info_callback) {
        jack_set_error_function(&Quiet);
        jack_set_info_function(&Quiet);
    }
    ~QuietJack() {
        jack_set_error_function(error_);
        jack_set_info_function(info_);
    }
    QuietJack(const QuietJack&) = delete;
    QuietJack& operator=(const QuietJack&) = delete;

  private:
    static void Quiet(const char*) {}
    void (*error_)(const char*);
    void (*info_)(const char*);
};

// A JACK client of our own that never joins the audio cycle (no thread wakes per period). It
// tells whether a server runs, learns when the server stops, and sees which ports exist: what
// RtMidi's JACK output never reports. Without it a send after the server has stopped fills
// RtMidi's buffer, and once that is full RtMidi's sendMessage spins for ever; and a send to a
// port that has gone is lost without a word.
class JackWatch {
  public:
    // Null when no JACK server runs for this process (JACK_DEFAULT_SERVER names which).
    static std::shared_ptr<JackWatch> Open() {
        jack_client_t* client = nullptr;
        {
            QuietJack quiet;
            client =
                jack_client_open(std::string(kOwnClientName).c_str(), JackNoStartServer, nullptr);
        }
        if (client == nullptr) {
            return nullptr;
        }
        auto watch = std::shared_ptr<JackWatch>(new JackWatch(client));
        jack_on_shutdown(client, &JackWatch::OnShutdown, watch.get());
        return watch;
    }
    ~JackWatch() { jack_client_close(client_); }
    JackWatch(const JackWatch&) = delete;
    JackWatch& operator=(const JackWatch&) = delete;

    bool ServerGone() const { return gone_; }
    // Asks the server itself, for when a port is missing: the news of a stopped server comes
    // on a JACK thread a moment later, and until then the port list only looks stale.
    bool ServerAnswers() const {
        if (gone_) {
            return false;
        }
        QuietJack quiet;
        char* uuid = jack_get_uuid_for_client_name(client_, jack_get_client_name(client_));
        if (uuid == nullptr) {
            return false;
        }
        jack_free(uuid);
        return true;
    }
    // The port with this full name, or null; only while the server runs.
    jack_port_t* Port(const std::string& name) const {
        return gone_ ? nullptr : jack_port_by_name(client_, name.c_str());
    }
    // Waits until the port has more than `before` connections in the graph that the server's
    // cycle runs. JACK makes a new connection live only from a later cycle (a period: 5 ms at
    // 256 frames and 48 kHz), and whatever is sent before it is lost.
    bool WaitForConnection(jack_port_t* port, int before) const {
        const auto deadline = std::chrono::steady_clock::now() + kConnectionTimeout;
        while (!gone_ && jack_port_connected(port) <= before) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !gone_;
    }

  private:
    // Many periods even of a slow server on a busy machine.
    static constexpr auto kConnectionTimeout = std::chrono::milliseconds(500);

    explicit JackWatch(jack_client_t* client) : client_(client) {}
    // On a JACK thread.
    static void OnShutdown(void* self) { static_cast<JackWatch*>(self)->gone_ = true; }

    jack_client_t* client_;
    std::atomic<bool> gone_{false};
};

}  // namespace mt
