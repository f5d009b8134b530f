#pragma once

#include <cstdint>
#include <memory>

#include "midi/platform/jack/JackCycle.h"

struct _jack_port;

namespace mt {

class JackClient;

// The synthesizer's audio on JACK: two output ports, "left" and "right", of the program's one JACK
// client (JackClient::Open: the client of the MIDI ports and the transport, so that its ports take
// the program's name, a session's too, and the server's shared memory is mapped once), filled in
// the server's cycle by the synthesizer's render function. Opening registers the ports; Start
// joins the cycle and connects them to the system's playback ports, as any player does, so that
// the renderer can be set to the server's rate before the first period. Open, Start and the
// destructor make requests to the server; Process runs on its thread.
class JackStream final : public JackCycleUser {
  public:
    // Renders frames frames into the two buffers, for a cycle that began at cycleStartNs (on
    // CLOCK_MONOTONIC, the clock of the messages' due times); non-zero: the cycle is silence.
    using RenderFunction = int (*)(void* data, int frames, float* left, float* right,
                                   std::int64_t cycleStartNs);

    // Null when no JACK server runs, or the ports cannot be had.
    static std::unique_ptr<JackStream> Open(RenderFunction render, void* data);
    // The render function is called every cycle from now on; false when the client cannot join
    // the server's cycle.
    bool Start();
    ~JackStream();
    JackStream(const JackStream&) = delete;
    JackStream& operator=(const JackStream&) = delete;

    std::uint32_t SampleRate() const;
    // The server has stopped: the stream plays no more and lets go of the client.
    bool ServerGone() const;
    // The program has been given another name (a session's) since the stream was opened: its
    // ports are still on the client under the old one.
    bool Renamed() const;

    void Process(std::uint32_t frames, const CycleTimes& cycle) override;

  private:
    JackStream(std::shared_ptr<JackClient> client, RenderFunction render, void* data);

    const std::shared_ptr<JackClient> client_;
    RenderFunction render_;
    void* data_;
    _jack_port* left_ = nullptr;
    _jack_port* right_ = nullptr;
    bool attached_ = false;
};

}  // namespace mt
