#include "midi/platform/jack/JackClient.h"

#include <jack/jack.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "midi/platform/PortNames.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

// The fixed latency from send to frame, in periods of the server. It must cover the wait for the
// next cycle (up to one period), a cycle that starts late on a busy machine, and, for the note
// that opens the device, joining the server's cycle and the new connection going live. See
// kMinimumLatencyUsecs.
constexpr unsigned kLatencyPeriods = 3;
// What the first note waits for behind its send: the client joining the cycle, the connection
// made and going live. Each is a request the server answers at a cycle, so it takes some periods,
// and far more on a busy machine (35 to 140 ms, median 55 to 75, on two cores under a load of
// 20). The minimum weighs covering it against delaying every note.
constexpr std::uint64_t kMinimumLatencyUsecs = 30000;
// How long the end of a client waits for the server to let it go; a server that answers takes
// a few cycles.
constexpr auto kCloseLimit = 1000ms;

// libjack prints on stderr while a client fails to reach a server; it is no error for us.
// Only for the short time of one call: the previous handlers come back afterwards.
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

// A flag one thread sets and another waits for, a bounded time; shared, so that a thread left
// behind can still set it.
struct Flag {
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
    bool value = false;

    void Set(bool to) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            set = true;
            value = to;
        }
        changed.notify_all();
    }
    // Whether it was set within limit.
    bool WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [this] { return set; });
    }
};

// libjack locks the server's shared segments into memory in every client process, the whole of
// them (about 40 MB with the default ports): all of it counts as resident in this process,
// although the server holds the same pages locked and our client touches only its ports and the
// graph's bookkeeping. The lock becomes one on the pages touched (locked as they are first used),
// and the pages not touched leave this process's page tables; the segments' contents stay in the
// server's memory, and a page used again is mapped again at once. Where the limit on locked memory
// refuses the lock (as it refused libjack's), the pages are simply not locked, as before.
void LockOnlyTouchedServerPages() {
#if defined(__linux__) && defined(MLOCK_ONFAULT)
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, path;
        fields >> range >> permissions >> offset >> device >> inode >> path;
        // The server's segments are jack-<user>-<number>; its semaphores and metadata database
        // have names of their own.
        constexpr std::string_view kSegment = "/dev/shm/jack-";
        if (path.rfind(kSegment, 0) != 0 || path.size() == kSegment.size() ||
            path[kSegment.size()] < '0' || path[kSegment.size()] > '9' ||
            permissions.find('s') == std::string::npos) {
            continue;
        }
        char* after = nullptr;
        const std::uintptr_t start = std::strtoull(range.c_str(), &after, 16);
        if (after == nullptr || *after != '-') {
            continue;
        }
        const std::uintptr_t end = std::strtoull(after + 1, nullptr, 16);
        if (end <= start) {
            continue;
        }
        void* address = reinterpret_cast<void*>(start);
        const std::size_t length = end - start;
        munlock(address, length);
        madvise(address, length, MADV_DONTNEED);
        mlock2(address, length, MLOCK_ONFAULT);
    }
#endif
}

// The living clients, for the end of the process. Never destroyed: the end of the process
// reads them after static objects may have gone.
std::mutex& RegistryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::vector<JackClient*>& Living() {
    static auto* living = new std::vector<JackClient*>;
    return *living;
}

}  // namespace

std::shared_ptr<JackClient> JackClient::Open() {
    // One opening at a time, so that two threads asking at once share one client.
    static auto* opening = new std::mutex;
    std::lock_guard<std::mutex> oneAtATime(*opening);
    const std::string name = OwnClientName();
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        for (JackClient* living : Living()) {
            if (living->requestedName_ == name && !living->ServerGone()) {
                if (std::shared_ptr<JackClient> shared = living->self_.lock()) {
                    return shared;
                }
            }
        }
    }
    jack_client_t* client = nullptr;
    {
        QuietJack quiet;
        client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    }
    if (client == nullptr) {
        return nullptr;
    }
    LockOnlyTouchedServerPages();
    std::shared_ptr<JackClient> opened(new JackClient(client, name), &JackClient::CloseAndDelete);
    opened->self_ = opened;
    jack_on_shutdown(client, &JackClient::OnShutdown, opened.get());
    if (jack_set_process_callback(client, &JackClient::OnProcess, opened.get()) != 0) {
        return nullptr;
    }
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(&JackClient::SendAllAtExit); });
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Living().push_back(opened.get());
    return opened;
}

JackClient::JackClient(jack_client_t* client, std::string requestedName)
    : client_(client), requestedName_(std::move(requestedName)) {}

JackClient::~JackClient() {
    // A client still active after the server went cannot be deactivated any more.
    if (active_ && !gone_) {
        Request([this] { jack_deactivate(client_); });
    }
    Request([this] { jack_client_close(client_); });
}

void JackClient::CloseAndDelete(JackClient* client) {
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        std::erase(Living(), client);
    }
    auto done = std::make_shared<Flag>();
    try {
        std::thread closer([client, done] {
            delete client;
            done->Set(true);
        });
        if (done->WaitFor(kCloseLimit)) {
            closer.join();
        } else {
            closer.detach();  // the process may end without it
        }
    } catch (const std::system_error&) {
        delete client;  // no thread to spare: close here
    }
}

std::string JackClient::Name() const {
    return jack_get_client_name(client_);
}

bool JackClient::OwnPort(const std::string& portName) {
    const std::string client = SplitJackPortName(portName).client;
    std::lock_guard<std::mutex> lock(RegistryMutex());
    return std::any_of(Living().begin(), Living().end(),
                       [&client](const JackClient* own) { return own->Name() == client; });
}

bool JackClient::ServerAnswers(std::chrono::milliseconds limit) {
    // A question left unanswered is not asked again; its answer, should it come, clears it.
    if (ServerGone()) {
        return false;
    }
    auto answer = std::make_shared<Flag>();
    const std::string name = Name();
    try {
        // The question may never be answered: it is asked on a thread that may be left behind,
        // and that keeps what it uses.
        std::thread asker([this, name, answer] {
            // The client is not destroyed while a request is being made (the destructor makes
            // requests): after this one the thread uses only what it shares.
            const bool answered = Request([this, &name] {
                QuietJack quiet;
                char* uuid = jack_get_uuid_for_client_name(client_, name.c_str());
                unresponsive_ = false;
                if (uuid == nullptr) {
                    return false;
                }
                jack_free(uuid);
                return true;
            });
            answer->Set(answered);
        });
        if (!answer->WaitFor(limit)) {
            asker.detach();
            unresponsive_ = true;
            return false;
        }
        asker.join();
    } catch (const std::system_error&) {
        return false;
    }
    return answer->value;
}

jack_port_t* JackClient::Port(const std::string& name) const {
    return ServerGone() ? nullptr : jack_port_by_name(client_, name.c_str());
}

std::uint64_t JackClient::FrameUsecs() const {
    const std::uint64_t rate = std::max<std::uint64_t>(1, jack_get_sample_rate(client_));
    return (1000000 + rate - 1) / rate;
}

std::uint64_t JackClient::LatencyUsecs() const {
    const double period = static_cast<double>(jack_get_buffer_size(client_)) /
                          static_cast<double>(jack_get_sample_rate(client_)) * 1e6;
    return std::max(kMinimumLatencyUsecs,
                    static_cast<std::uint64_t>(period * kLatencyPeriods + 0.5));
}

std::uint32_t JackClient::SampleRate() const {
    return jack_get_sample_rate(client_);
}

std::uint32_t JackClient::FrameAt(std::uint64_t usecs) const {
    return jack_time_to_frames(client_, usecs);
}

std::uint64_t JackClient::UsecsAt(std::uint32_t frame) const {
    return jack_frames_to_time(client_, frame);
}

std::uint32_t JackClient::FrameNow() const {
    // The two readings belong to one cycle when the cycle's frame is the same on both sides.
    for (;;) {
        const jack_nframes_t cycle = jack_last_frame_time(client_);
        const jack_nframes_t since = jack_frames_since_cycle_start(client_);
        if (jack_last_frame_time(client_) == cycle) {
            return cycle + since;
        }
    }
}

bool JackClient::Attach(JackCycleUser* part) {
    for (auto& slot : slots_) {
        JackCycleUser* expected = nullptr;
        if (slot.compare_exchange_strong(expected, part)) {
            ++attached_;
            return true;
        }
    }
    return false;
}

void JackClient::Detach(JackCycleUser* part) {
    for (auto& slot : slots_) {
        JackCycleUser* expected = part;
        if (slot.compare_exchange_strong(expected, nullptr)) {
            --attached_;
        }
    }
    WaitForCycleEnd();
}

bool JackClient::Activate() {
    std::lock_guard<std::mutex> lock(activation_);
    if (!active_) {
        active_ = Request([this] { return jack_activate(client_) == 0; });
    }
    return active_;
}

void JackClient::DeactivateWhenUnused() {
    std::lock_guard<std::mutex> lock(activation_);
    if (active_ && attached_ == 0 && !ServerGone()) {
        Request([this] { jack_deactivate(client_); });
        active_ = false;
    }
}

void JackClient::Adopt(JackCycleUser* part) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    adopted_.push_back(part);
}

void JackClient::Release(JackCycleUser* part) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    std::erase(adopted_, part);
}

void JackClient::SendAllAtExit() {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (JackClient* client : Living()) {
        for (JackCycleUser* part : client->adopted_) {
            part->WaitUntilSent();
        }
    }
}

void JackClient::OnShutdown(void* self) {
    auto* client = static_cast<JackClient*>(self);
    client->gone_ = true;
}

int JackClient::OnProcess(std::uint32_t frames, void* arg) {
    auto* self = static_cast<JackClient*>(arg);
    self->inCycle_.fetch_add(1, std::memory_order_acq_rel);
    // With nothing attached the cycle costs a look at the count.
    if (self->attached_.load(std::memory_order_acquire) > 0) {
        jack_nframes_t cycleFrame = 0;
        jack_time_t start = 0;
        jack_time_t next = 0;
        float periodUsecs = 0;
        jack_get_cycle_times(self->client_, &cycleFrame, &start, &next, &periodUsecs);
        CycleTimes cycle{start, next, frames, cycleFrame};
        // The cycle's start as the server timed it, not as this thread happened to wake: every
        // client of the server then draws the same line, so two programs on one server lay a
        // shared beat on the same frame. The server's clock runs apart from the monotonic one;
        // the two read together give the offset between them.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const jack_time_t serverNow = jack_get_time();
        const std::int64_t sinceStartNs =
            serverNow > start ? static_cast<std::int64_t>(serverNow - start) * 1000 : 0;
        self->hostLine_.Add(cycleFrame, static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 +
                                            now.tv_nsec - sinceStartNs);
        if (!self->hostLine_.HostAt(cycleFrame, cycle.hostStartNs, cycle.hostNsPerFrame)) {
            cycle.hostStartNs = 0;
        }
        for (auto& slot : self->slots_) {
            if (JackCycleUser* part = slot.load(std::memory_order_acquire)) {
                part->Process(frames, cycle);
            }
        }
    }
    self->cyclesDone_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

void JackClient::WaitForCycleEnd() const {
    if (!active_ || ServerGone()) {
        return;
    }
    const std::uint64_t begun = inCycle_.load(std::memory_order_acquire);
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (cyclesDone_.load(std::memory_order_acquire) < begun && !ServerGone() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200us);
    }
}

}  // namespace mt
