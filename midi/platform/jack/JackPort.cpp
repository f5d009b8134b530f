#include "midi/platform/jack/JackPort.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <cerrno>
#include <utility>

#include "midi/MidiPlatform.h"
#include "midi/platform/jack/JackClient.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

// Messages one device can hold before it refuses more: many seconds of the busiest pattern.
constexpr std::size_t kQueueMessages = 4096;
// Closing waits at most this long beyond the last message's due time for it to go out.
constexpr auto kDrainGrace = 500ms;
// How long the worker waits for the server to say whether it still runs, when a request failed.
constexpr auto kAnswerLimit = 1000ms;

// The port's buffer of one cycle, as PlaceDueMessages writes it.
class PortBufferWriter : public CycleWriter {
  public:
    explicit PortBufferWriter(void* buffer) : buffer_(buffer) {}
    bool Write(std::uint32_t frame, const std::uint8_t* bytes, std::size_t size) override {
        return jack_midi_event_write(buffer_, frame, bytes, size) == 0;
    }

  private:
    void* buffer_;
};

}  // namespace

JackPort::JackPort(std::shared_ptr<JackClient> client, std::string name, std::string destination)
    : client_(std::move(client)),
      name_(std::move(name)),
      destination_(std::move(destination)),
      queue_(kQueueMessages, client_->LatencyUsecs()),
      failure_(kMidiOk) {}

std::shared_ptr<JackPort> JackPort::Open(std::shared_ptr<JackClient> client, std::string name,
                                         std::string destination) {
    std::shared_ptr<JackPort> port(
        new JackPort(std::move(client), std::move(name), std::move(destination)));
    port->client_->Adopt(port.get());
    // The worker owns the port as well, so that one left behind by a hung server never runs on
    // a port that is gone.
    port->worker_ = std::thread([self = port] { self->Run(); });
    return port;
}

JackPort::~JackPort() {
    client_->Release(this);
    if (worker_.joinable()) {
        // The worker's own last reference: it is ending.
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();
        } else {
            worker_.join();
        }
    }
}

bool JackPort::Send(const std::uint8_t* bytes, std::size_t size, std::uint64_t stampUsecs) {
    return queue_.Send(bytes, size, stampUsecs);
}

bool JackPort::SendAtFrame(const std::uint8_t* bytes, std::size_t size, std::uint32_t frame,
                           std::uint64_t dueUsecs) {
    return queue_.SendAtFrame(bytes, size, frame, dueUsecs);
}

bool JackPort::SendAtHostTime(const std::uint8_t* bytes, std::size_t size, std::int64_t hostDueNs,
                              std::uint64_t dueUsecs) {
    return queue_.SendAtHostTime(bytes, size, hostDueNs, dueUsecs);
}

void JackPort::KeepConnected() {
    // Asking libjack about connections waits a period while the graph is changing: the
    // server's thread, which never waits, tells instead.
    if (!opened_ || failure_ != kMidiOk || port_ == nullptr || reconnecting_ || connections_ != 0) {
        return;
    }
    // What the cycle writes before the new connection carries messages would be lost.
    live_ = false;
    reconnecting_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reconnect_ = true;
    }
    changed_.notify_all();
}

void JackPort::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) {
            return;
        }
        drainDeadline_ = DeadlineForQueue();
        closing_ = true;
    }
    changed_.notify_all();
}

bool JackPort::WaitClosed(std::chrono::steady_clock::time_point until) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_until(lock, until, [this] { return closed_.load(); });
    }
    if (!closed_) {
        worker_.detach();
        return false;
    }
    if (worker_.joinable()) {
        worker_.join();  // it has only to return
    }
    return true;
}

void JackPort::LetGo() {
    if (worker_.joinable()) {
        worker_.detach();
    }
}

void JackPort::WaitUntilSent() {
    if (drained_) {
        return;
    }
    const auto deadline = DeadlineForQueue();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_until(lock, deadline, [this] { return opened_.load(); });
    }
    Drain(deadline);
}

void JackPort::Process(std::uint32_t frames, const CycleTimes& cycle) {
    void* buffer = jack_port_get_buffer(port_, frames);
    jack_midi_clear_buffer(buffer);
    const int connections = jack_port_connected(port_);
    connections_.store(connections, std::memory_order_relaxed);
    // The server keeps the range in the port itself: reading it asks nothing of the server.
    jack_latency_range_t range{0, 0};
    jack_port_get_latency_range(port_, JackPlaybackLatency, &range);
    playbackLatency_.store(range.max, std::memory_order_relaxed);
    if (!live_.load(std::memory_order_relaxed)) {
        // What is written before the connection carries messages is lost.
        if (connections <= 0) {
            return;
        }
        live_.store(true, std::memory_order_release);
    }
    PortBufferWriter writer(buffer);
    queue_.Place(cycle, writer);
}

void JackPort::Run() {
    OpenOnServer();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        opened_ = true;
    }
    changed_.notify_all();

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return closing_ || reconnect_; });
        if (closing_) {
            break;
        }
        reconnect_ = false;
        lock.unlock();
        ConnectAgain();
        reconnecting_ = false;
        lock.lock();
    }
    const auto deadline = drainDeadline_;
    lock.unlock();

    Drain(deadline);
    drained_ = true;
    CloseOnServer();
    {
        std::lock_guard<std::mutex> closedLock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

void JackPort::OpenOnServer() {
    JackClient& client = *client_;
    port_ = client.Request([&client, this] {
        return jack_port_register(client.Handle(), name_.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                  JackPortIsOutput, 0);
    });
    if (port_ == nullptr) {
        failure_ = client.ServerAnswers(kAnswerLimit) ? kMidiError : kMidiNoDriver;
        return;
    }
    if (!client.Attach(this)) {
        client.Request([&client, this] { jack_port_unregister(client.Handle(), port_); });
        port_ = nullptr;
        failure_ = kMidiAllocated;
        return;
    }
    if (!client.Activate()) {
        failure_ = client.ServerAnswers(kAnswerLimit) ? kMidiError : kMidiNoDriver;
        return;
    }
    const int connected = client.Request([&client, this] {
        return jack_connect(client.Handle(), jack_port_name(port_), destination_.c_str());
    });
    if (connected != 0 && connected != EEXIST) {
        failure_ = client.ServerAnswers(kAnswerLimit) ? kMidiNoDevice : kMidiNoDriver;
    }
}

void JackPort::ConnectAgain() {
    if (client_->ServerGone()) {
        return;
    }
    // A destination gone again meanwhile is found missing by the next send.
    client_->Request([this] {
        return jack_connect(client_->Handle(), jack_port_name(port_), destination_.c_str());
    });
}

void JackPort::CloseOnServer() {
    JackClient& client = *client_;
    client.Detach(this);
    if (port_ != nullptr && !client.ServerGone()) {
        client.Request([&client, this] { jack_port_unregister(client.Handle(), port_); });
    }
    client.DeactivateWhenUnused();
}

void JackPort::Drain(std::chrono::steady_clock::time_point deadline) const {
    const JackClient& client = *client_;
    // The queue empties as its messages fall due; a device whose connection never came alive
    // gives up at the deadline, one whose server has gone at once.
    const auto going = [&client, deadline, this] {
        return !client.ServerGone() && client.Active() && failure_ == kMidiOk &&
               std::chrono::steady_clock::now() < deadline;
    };
    while (!queue_.Empty() && going()) {
        std::this_thread::sleep_for(1ms);
    }
    // The cycle that wrote the last messages leaves them in the port; one more cycle writes it
    // empty, or they would go out again before the port is gone.
    const std::uint64_t emptied = client.CyclesDone() + 1;
    while (queue_.Empty() && client.CyclesDone() <= emptied && going()) {
        std::this_thread::sleep_for(1ms);
    }
}

std::chrono::steady_clock::time_point JackPort::DeadlineForQueue() const {
    const std::uint64_t jackNow = jack_get_time();
    const std::uint64_t lastDue = queue_.LastDueUsecs();
    const auto due = lastDue > jackNow ? std::chrono::microseconds(lastDue - jackNow)
                                       : std::chrono::microseconds(0);
    return std::chrono::steady_clock::now() + due + kDrainGrace;
}

}  // namespace mt
