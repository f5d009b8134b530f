#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi/platform/jack/HostTimeLine.h"
#include "midi/platform/jack/JackCycle.h"

// JACK's own types, declared the way jack/types.h declares them, so that its headers stay in the
// .cpp files.
struct _jack_client;
struct _jack_port;

namespace mt {

// The program's one JACK client: the connection to the server and, while parts are attached to
// it (ports, the input, the transport's reader: JackCycleUser), its part in the server's cycle,
// which runs theirs. It learns when the server stops.
//
// Requests to the server are answered through one channel per client, so this class lets one
// thread at a time make them (Request). Asking about the graph (Port, FrameUsecs, ...) reads
// shared memory and never waits for the server.
//
// It also keeps, for every living client, the parts that must let their messages go out before
// the process ends (Adopt): a process that exits without closing its devices (the display went
// away and the toolkit called exit) still sends the queued Note Offs.
//
// The last owner's release closes the client on a thread of its own and waits a bounded time:
// a server that hangs leaves that thread behind but never holds up the end of the program.
class JackClient {
  public:
    // Ports written at the same time, closing ones included; the device set opens one at a
    // time, and the device box two.
    static constexpr std::size_t kMaxPorts = 8;
    // Parts in the cycle at once: the ports, the input and the transport's reader.
    static constexpr std::size_t kMaxParts = kMaxPorts + 2;

    // The program's client under its name now (OwnClientName): the living one of this name whose
    // server still runs, shared by everyone who opens it (the MIDI ports, the transport, the
    // synthesizer's audio: every client maps the server's shared memory), or a new one. Null when
    // no JACK server runs for this process (JACK_DEFAULT_SERVER names which). Opening a new one
    // blocks until the server answers: it is a request. Any thread.
    static std::shared_ptr<JackClient> Open();
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    _jack_client* Handle() const { return client_; }
    // The name the server gave the client (unique on its server).
    std::string Name() const;
    // Whether the port (its full name, "client:port") is one of this process's own: a port of a
    // living client of ours, found by the client's name on the server, not by a name like ours
    // (another copy of the program is someone else).
    static bool OwnPort(const std::string& portName);
    const std::string& RequestedName() const { return requestedName_; }
    // True once the server has stopped, or has not answered a question in time.
    bool ServerGone() const { return gone_ || unresponsive_; }
    // True once the server has told that it stops (or its connection broke).
    bool ServerStopped() const { return gone_; }
    // Asks the server itself whether it still runs, for when a port is missing: the news of a
    // stopped server comes on a JACK thread a moment later, and until then the port list only
    // looks stale. Waits at most limit for the answer; a server that does not answer in time
    // counts as gone from then on.
    bool ServerAnswers(std::chrono::milliseconds limit);
    // The port with this full name, or null; only while the server runs. Never waits.
    _jack_port* Port(const std::string& name) const;
    // The length of one frame, rounded up to whole microseconds.
    std::uint64_t FrameUsecs() const;
    // The fixed latency from a message's stamp to its frame.
    std::uint64_t LatencyUsecs() const;
    std::uint32_t SampleRate() const;
    // The server's frame (modulo 2^32) at a time on its clock, and the time of a frame, by its
    // estimate of its cycles. Read from shared memory: never waits.
    std::uint32_t FrameAt(std::uint64_t usecs) const;
    std::uint64_t UsecsAt(std::uint32_t frame) const;
    // The server's frame now (modulo 2^32), counted from the first frame of the cycle in progress
    // and the time that cycle really began, without the server's smoothed estimate of its
    // cycles: after an overrun that estimate is off by up to the time lost, for seconds, while
    // the count is exact (measured on the dummy driver, jackd 1.9.21). Never waits.
    std::uint32_t FrameNow() const;

    // Runs request, a call that waits for the server, while no other thread makes one.
    template <typename Call>
    auto Request(Call&& request) {
        std::lock_guard<std::mutex> lock(requests_);
        return request();
    }

    // The part takes part in the cycle from now on; false when every slot is taken.
    bool Attach(JackCycleUser* part);
    // After this the server's thread no longer touches the part (waits for a running cycle to
    // end, at most a second).
    void Detach(JackCycleUser* part);
    // Joins the server's cycle unless already in it. A request.
    bool Activate();
    // Leaves the server's cycle once no part is attached, so that an idle program costs the
    // server nothing. A request.
    void DeactivateWhenUnused();
    bool Active() const { return active_; }
    // Cycles run to their end so far.
    std::uint64_t CyclesDone() const { return cyclesDone_.load(std::memory_order_acquire); }

    // Parts whose queues must go out before the process ends; a port adopts itself while it
    // lives.
    void Adopt(JackCycleUser* part);
    void Release(JackCycleUser* part);

  private:
    JackClient(_jack_client* client, std::string requestedName);
    ~JackClient();
    // The deleter of the last owner: closes on a thread of its own, waits a bounded time.
    static void CloseAndDelete(JackClient* client);
    // At the end of the process: lets every adopted port's queue go out.
    static void SendAllAtExit();

    static void OnShutdown(void* self);
    // The server's real-time thread: no lock, no allocation.
    static int OnProcess(std::uint32_t frames, void* self);
    // Waits until a cycle that may have begun before now has ended.
    void WaitForCycleEnd() const;

    _jack_client* client_;
    // This client as its owners share it (Open).
    std::weak_ptr<JackClient> self_;
    // The name it asked for (JACK may have numbered it): a session may give the program another.
    std::string requestedName_;
    std::atomic<bool> gone_{false};
    std::atomic<bool> unresponsive_{false};
    std::mutex requests_;
    std::mutex activation_;
    std::atomic<bool> active_{false};
    std::array<std::atomic<JackCycleUser*>, kMaxParts> slots_{};
    std::atomic<int> attached_{0};
    std::atomic<std::uint64_t> inCycle_{0};
    std::atomic<std::uint64_t> cyclesDone_{0};
    // The server's thread's own: its frames on the monotonic clock.
    HostTimeLine hostLine_;
    // Guarded by the registry's mutex (JackClient.cpp).
    std::vector<JackCycleUser*> adopted_;
};

}  // namespace mt
