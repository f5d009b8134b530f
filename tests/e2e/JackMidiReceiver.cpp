/*
 * Records incoming MIDI on JACK's process thread and hands it to the test's thread. Process packs
 * each event with its frame and its time into one record in the ring, and Drain unpacks the
 * records into three parallel vectors. WaitFor, WaitUntilUnconnected and Frames drain before they
 * return, while Usecs gives only what an earlier drain took out, so one of those must be called
 * first. The ring allows a single reader, so the draining calls belong on one thread. The overrun
 * and latency callbacks stay out of the ring.
 */
#include "tests/e2e/JackMidiReceiver.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <array>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace mt::test {
namespace {

// A 3-byte message takes 16 bytes (1 size, 4 frame, 8 time, 3 data), so about 4095 of them fit
// between two drains.
constexpr std::size_t kRingBytes = 1 << 16;

}  // namespace

struct JackMidiReceiver::Impl {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    // The process callback runs on JACK's thread and must not lock or allocate: it hands each
    // message over as [size][bytes] through a lock-free ring.
    jack_ringbuffer_t* ring = nullptr;
    // Filled by Drain alone; index i in received, frames and usecs is the same message.
    std::vector<std::vector<std::uint8_t>> received;
    std::vector<std::uint64_t> frames;
    std::vector<std::uint64_t> usecs;
    // Written by JACK's notification thread, read by the test's.
    std::array<std::atomic<std::uint32_t>, 1024> overruns{};
    // The number of filled slots in overruns, which stops at 1024.
    std::atomic<std::size_t> overrunCount{0};

    // Must be set before the client is activated, as OnLatency may read it from then on.
    std::uint32_t playbackLatency = 0;

    // The input's playback latency is ours to say: nothing comes after it on the server.
    static void OnLatency(jack_latency_callback_mode_t mode, void* arg) {
        auto* self = static_cast<Impl*>(arg);
        if (mode == JackPlaybackLatency) {
            jack_latency_range_t range{self->playbackLatency, self->playbackLatency};
            jack_port_set_latency_range(self->port, JackPlaybackLatency, &range);
        }
    }

    static int OnOverrun(void* arg) {
        auto* self = static_cast<Impl*>(arg);
        const std::size_t n = self->overrunCount.load();
        // Once the array is full, further overruns are not recorded.
        if (n < self->overruns.size()) {
            self->overruns[n].store(jack_frame_time(self->client));
            // The count goes up after its slot is written, so a reader that sees n + 1 finds slot
            // n filled.
            self->overrunCount.store(n + 1);
        }
        return 0;
    }

    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Impl*>(arg);
        void* buffer = jack_port_get_buffer(self->port, frames);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        // Event times count from the start of the cycle; adding this makes them frames of the
        // server.
        const jack_nframes_t cycleStart = jack_last_frame_time(self->client);
        jack_nframes_t cycleFrame = 0;
        jack_time_t cycleUsecs = 0;
        jack_time_t nextUsecs = 0;
        float periodUsecs = 0;
        jack_get_cycle_times(self->client, &cycleFrame, &cycleUsecs, &nextUsecs, &periodUsecs);
        // A server running late may report the next cycle's start before this one's.
        const jack_time_t cycleLength = nextUsecs > cycleUsecs ? nextUsecs - cycleUsecs : 0;
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            // The size travels in one byte, so a message over 255 bytes is left out and the next
            // one is looked at.
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size > 255) {
                continue;
            }
            constexpr std::size_t kStamps = sizeof(jack_nframes_t) + sizeof(jack_time_t);
            // With too little room, the rest of this cycle's messages are dropped, because JACK's
            // thread cannot wait for the reader.
            if (jack_ringbuffer_write_space(self->ring) < event.size + 1 + kStamps) {
                break;
            }
            // One write, so the reader never sees a size without its frame and bytes.
            char chunk[256 + kStamps];
            chunk[0] = static_cast<char>(event.size);
            const jack_nframes_t frame = cycleStart + event.time;
            // The frame on JACK's clock, from the cycle's own times.
            const jack_time_t at = cycleUsecs + cycleLength * event.time / frames;
            std::memcpy(chunk + 1, &frame, sizeof frame);
            std::memcpy(chunk + 1 + sizeof frame, &at, sizeof at);
            std::memcpy(chunk + 1 + kStamps, event.buffer, event.size);
            jack_ringbuffer_write(self->ring, chunk, event.size + 1 + kStamps);
        }
        return 0;
    }

    // Runs on the test's thread. The reads must match the order and widths Process writes, or
    // every later record would be read out of step.
    void Drain() {
        char size = 0;
        while (jack_ringbuffer_read(ring, &size, 1) == 1) {
            jack_nframes_t frame = 0;
            jack_ringbuffer_read(ring, reinterpret_cast<char*>(&frame), sizeof frame);
            frames.push_back(frame);
            jack_time_t at = 0;
            jack_ringbuffer_read(ring, reinterpret_cast<char*>(&at), sizeof at);
            usecs.push_back(at);
            // The cast undoes the sign char may have: a size of 200 can read back as -56, which
            // would otherwise turn into a huge length.
            std::vector<std::uint8_t> message(static_cast<unsigned char>(size));
            jack_ringbuffer_read(ring, reinterpret_cast<char*>(message.data()), message.size());
            received.push_back(std::move(message));
        }
    }

    // Also cleans up after a constructor that threw, hence the null checks. Deactivating ends the
    // callbacks, so it must come before the ring they write to is freed.
    ~Impl() {
        if (client != nullptr) {
            jack_deactivate(client);
            jack_client_close(client);
        }
        if (ring != nullptr) {
            jack_ringbuffer_free(ring);
        }
    }
};

JackMidiReceiver::JackMidiReceiver(const std::string& clientName,
                                   std::uint32_t playbackLatencyFrames)
    : impl_(std::make_unique<Impl>()) {
    impl_->playbackLatency = playbackLatencyFrames;
    impl_->ring = jack_ringbuffer_create(kRingBytes);
    impl_->client = jack_client_open(clientName.c_str(), JackNoStartServer, nullptr);
    // JackNoStartServer makes the open fail when no server runs, instead of launching one.
    if (impl_->client == nullptr) {
        throw std::runtime_error("the receiver cannot join the JACK server");
    }
    impl_->port =
        jack_port_register(impl_->client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // Activation stands last because callbacks must be registered before it and may run as soon as
    // it is done.
    if (impl_->port == nullptr ||
        jack_set_process_callback(impl_->client, &Impl::Process, impl_.get()) != 0 ||
        jack_set_xrun_callback(impl_->client, &Impl::OnOverrun, impl_.get()) != 0 ||
        jack_set_latency_callback(impl_->client, &Impl::OnLatency, impl_.get()) != 0 ||
        jack_activate(impl_->client) != 0) {
        throw std::runtime_error("the receiver cannot set up its MIDI input");
    }
}

// Defined here, where Impl is complete, as unique_ptr needs in order to delete it.
JackMidiReceiver::~JackMidiReceiver() = default;

std::string JackMidiReceiver::PortName() const {
    return jack_port_name(impl_->port);
}

std::vector<std::uint64_t> JackMidiReceiver::Usecs() const {
    return impl_->usecs;
}

std::vector<std::uint64_t> JackMidiReceiver::OverrunFrames() const {
    std::vector<std::uint64_t> frames;
    const std::size_t count = impl_->overrunCount.load();
    // Slots below the count read above are already filled; an overrun told of meanwhile shows in
    // the next call.
    for (std::size_t i = 0; i < count; ++i) {
        frames.push_back(impl_->overruns[i].load());
    }
    return frames;
}

std::uint32_t JackMidiReceiver::SampleRate() const {
    return jack_get_sample_rate(impl_->client);
}

// count is a total since construction, not a number of new messages: after 2 have come, waiting
// for 2 more takes a count of 4.
std::vector<std::vector<std::uint8_t>> JackMidiReceiver::WaitFor(
    std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Draining before the first look at the clock lets a zero timeout still return what has
    // arrived.
    impl_->Drain();
    while (impl_->received.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        impl_->Drain();
    }
    return impl_->received;
}

bool JackMidiReceiver::WaitUntilConnected(std::chrono::milliseconds timeout) {
    // One deadline covers both waits below.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (jack_port_connected(impl_->port) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The sender's cycle sees the connection at its next cycle, which has begun once the frame
    // count has moved on by a period.
    const jack_nframes_t seen = jack_frame_time(impl_->client);
    const jack_nframes_t period = jack_get_buffer_size(impl_->client);
    // From anywhere inside a cycle, two periods reach past the whole of the next one. The unsigned
    // difference stays right when the frame counter wraps.
    while (jack_frame_time(impl_->client) - seen < 2 * period) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool JackMidiReceiver::Connected() const {
    return jack_port_connected(impl_->port) > 0;
}

std::pair<bool, std::vector<std::vector<std::uint8_t>>> JackMidiReceiver::WaitUntilUnconnected(
    std::chrono::milliseconds timeout, const std::function<void()>& meanwhile) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool unconnected = false;
    // The connection is looked at before the clock, so unconnected holds a fresh answer even when
    // the time is up.
    while (!(unconnected = jack_port_connected(impl_->port) == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        if (meanwhile) {
            meanwhile();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The connection goes between cycles: every cycle that carried the sender's port has run
    // this client's callback, so what it got is in the ring by now.
    impl_->Drain();
    return {unconnected, impl_->received};
}

// May return more entries than an earlier WaitFor gave messages, since it drains again; the first
// ones still match by index.
std::vector<std::uint64_t> JackMidiReceiver::Frames() {
    impl_->Drain();
    return impl_->frames;
}

}  // namespace mt::test
