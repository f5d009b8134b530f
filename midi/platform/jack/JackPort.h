#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "midi/platform/jack/JackCycle.h"
#include "midi/platform/jack/MessageQueue.h"

struct _jack_port;

namespace mt {

class JackClient;

// One open device: a port of our client connected to its destination, with the queue that the
// sending thread fills and the server's cycle empties at each message's frame.
//
// Everything that waits for the server happens on the port's own worker thread, so that the
// sending thread never does: registering the port, joining the cycle and connecting (opening);
// connecting again when the destination came back (KeepConnected); letting the queue go out,
// then unregistering (closing). States: opening, open, closing (the queue going out), closed.
//
// Send, KeepConnected, Close and the queries are for one sending thread; Process for the
// server's thread. The worker keeps the port alive while it runs, so a worker held up by a
// server that does not answer can be left behind (WaitClosed).
class JackPort final : public std::enable_shared_from_this<JackPort>, public JackCycleUser {
  public:
    // Starts opening the port "name" of client towards the input port destination (its full
    // name) and returns at once; a failure reaches Failure(). Throws std::system_error when no
    // thread can be had, std::bad_alloc.
    static std::shared_ptr<JackPort> Open(std::shared_ptr<JackClient> client, std::string name,
                                          std::string destination);
    ~JackPort();
    JackPort(const JackPort&) = delete;
    JackPort& operator=(const JackPort&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& Destination() const { return destination_; }
    JackClient& Client() const { return *client_; }
    // kMidiOk, or why opening failed (a result code of MidiPlatform.h).
    std::uint32_t Failure() const { return failure_; }
    std::uint64_t LatencyUsecs() const { return queue_.LatencyUsecs(); }
    // Queues the bytes to go out at the frame of stampUsecs plus the latency; false, at once,
    // when the queue is full.
    bool Send(const std::uint8_t* bytes, std::size_t size, std::uint64_t stampUsecs);
    // Queues the bytes to go out at this frame of the server, which falls at dueUsecs on its
    // clock; false, at once, when the queue is full.
    bool SendAtFrame(const std::uint8_t* bytes, std::size_t size, std::uint32_t frame,
                     std::uint64_t dueUsecs);
    // Queues the bytes to go out at the frame that hostDueNs on the monotonic clock falls on, as
    // the cycle that writes them maps it (dueUsecs: the same time on the server's clock); false,
    // at once, when the queue is full.
    bool SendAtHostTime(const std::uint8_t* bytes, std::size_t size, std::int64_t hostDueNs,
                        std::uint64_t dueUsecs);
    // How long after this port its messages sound, in frames: the largest playback latency the
    // server gives the port (what the ports it is connected to report, a synthesizer's audio
    // output); 0 before the first cycle and where nothing after it tells.
    std::uint32_t PlaybackLatencyFrames() const {
        return playbackLatency_.load(std::memory_order_relaxed);
    }

    // A destination whose client restarted is a new port under the old name, and the
    // connection went with the old one: when this port is open but connected to nothing any
    // more, its worker connects it again. Messages sent meanwhile wait in the queue. Call only
    // while the destination exists. Never waits.
    void KeepConnected();

    // Hands the port to its worker to close: its queue goes out (the last Note Offs above all),
    // at most until a grace time after the last message's due time, then the port goes. Never
    // waits.
    void Close();
    // The worker has finished closing.
    bool Closed() const { return closed_; }
    // When closing stops waiting for the queue; set by Close.
    std::chrono::steady_clock::time_point DrainDeadline() const { return drainDeadline_; }
    // Waits until the worker has finished closing, at most until until. False when it has not:
    // the worker is then left to itself (a server that does not answer holds it up).
    bool WaitClosed(std::chrono::steady_clock::time_point until);
    // Once Closed: lets the worker end by itself, without waiting for it to return.
    void LetGo();

    // When the process ends, on the sending thread: waits until the queue has gone out or
    // never will (at most a grace time beyond the last message's due time).
    void WaitUntilSent() override;

    // The server's thread, for each cycle while the port is attached: writes the messages due
    // in the cycle. No lock, no allocation.
    void Process(std::uint32_t frames, const CycleTimes& cycle) override;

  private:
    JackPort(std::shared_ptr<JackClient> client, std::string name, std::string destination);

    // The worker: opens, connects again on request, and closes.
    void Run();
    void OpenOnServer();
    void ConnectAgain();
    void CloseOnServer();
    // Waits until the queue has gone out and a cycle has written the port empty, or until
    // deadline, or until it never will.
    void Drain(std::chrono::steady_clock::time_point deadline) const;
    // A grace time after the last queued message is due. Sending thread.
    std::chrono::steady_clock::time_point DeadlineForQueue() const;

    const std::shared_ptr<JackClient> client_;
    const std::string name_;
    const std::string destination_;
    TimedQueue queue_;

    // Written by the worker before opened_ is set.
    _jack_port* port_ = nullptr;
    std::atomic<std::uint32_t> failure_;
    // Set on the server's thread once the connection carries messages; until then they wait.
    std::atomic<bool> live_{false};
    // The port's connections as the last cycle saw them; -1 before the first.
    std::atomic<int> connections_{-1};
    // The port's playback latency as the last cycle read it.
    std::atomic<std::uint32_t> playbackLatency_{0};
    std::atomic<bool> reconnecting_{false};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> opened_{false};
    bool reconnect_ = false;  // guarded by mutex_
    bool closing_ = false;    // guarded by mutex_
    std::atomic<bool> drained_{false};
    std::atomic<bool> closed_{false};
    std::chrono::steady_clock::time_point drainDeadline_;
    std::thread worker_;
};

}  // namespace mt
