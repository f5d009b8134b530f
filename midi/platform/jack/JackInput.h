#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "midi/MidiInputQueue.h"
#include "midi/platform/jack/JackCycle.h"

struct _jack_port;

namespace mt {

class JackClient;

// The program's MIDI input on JACK: an input port of our own client ("MidiTronkel:Input")
// connected from one source port, read by the server's cycle. Each event is handed to the queue
// stamped with the frame it arrived on (the cycle's first frame plus its offset in the cycle)
// and that frame's time on the monotonic clock due times are on.
//
// Open and Close make requests to the server (register, connect, unregister) and wait for its
// answer, a few cycles; Status never waits. One thread, but for Process.
class JackInput final : public JackCycleUser {
  public:
    // Registers the port "name" of client, joins the cycle and connects source to it. Null and a
    // result code in failure when that fails (nothing is left registered).
    static std::unique_ptr<JackInput> Open(std::shared_ptr<JackClient> client,
                                           const std::string& name, const std::string& source,
                                           MidiInputQueue& queue, std::uint32_t& failure);
    // Stops reading (no cycle touches the queue after it) and unregisters the port.
    ~JackInput();
    JackInput(const JackInput&) = delete;
    JackInput& operator=(const JackInput&) = delete;

    const std::string& Source() const { return source_; }
    // kMidiOk while the source port and the server are there; kMidiNoDevice, kMidiNoDriver.
    std::uint32_t Status() const;

    // The server's thread, each cycle while attached: every event of the cycle into the queue.
    // No lock, no allocation.
    void Process(std::uint32_t frames, const CycleTimes& cycle) override;

  private:
    JackInput(std::shared_ptr<JackClient> client, std::string source, MidiInputQueue& queue);

    const std::shared_ptr<JackClient> client_;
    const std::string source_;
    MidiInputQueue& queue_;
    _jack_port* port_ = nullptr;
    bool attached_ = false;
};

}  // namespace mt
