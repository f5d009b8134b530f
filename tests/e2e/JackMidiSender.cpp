/*
 * Plays a list of timed messages from JACK's process thread and notes the frame each went out on.
 * Send fills the plan and then sets running; Process works through the plan cycle by cycle and
 * clears running after the last message. That flag is the only handover: while it is set, the
 * plan, the frames and the position belong to JACK's thread, otherwise to the test's. WaitSent
 * polls it, and SentFrames reads the frames only once it is clear.
 */
#include "tests/e2e/JackMidiSender.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace mt::test {

struct JackMidiSender::Impl {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    // Written by the test before running is set, read by JACK's thread while it is.
    std::vector<Timed> plan;
    std::vector<std::uint32_t> frames;
    std::atomic<bool> running{false};
    // Set at an overrun and not cleared by Send, so it covers all runs of this sender.
    std::atomic<bool> overran{false};
    // JACK's thread only, while running.
    bool started = false;
    std::uint32_t base = 0;
    std::size_t next = 0;

    static int OnOverrun(void* arg) {
        static_cast<Impl*>(arg)->overran = true;
        return 0;
    }

    static int Process(jack_nframes_t nframes, void* arg) {
        auto* self = static_cast<Impl*>(arg);
        void* buffer = jack_port_get_buffer(self->port, nframes);
        // Needed in idle cycles too: an output buffer left uncleared could send old events again.
        jack_midi_clear_buffer(buffer);
        // The acquire pairs with the release in Send, so the whole plan is visible once running is
        // seen.
        if (!self->running.load(std::memory_order_acquire)) {
            return 0;
        }
        const jack_nframes_t cycleStart = jack_last_frame_time(self->client);
        if (!self->started) {
            self->started = true;
            self->base = cycleStart;
        }
        while (self->next < self->plan.size()) {
            const Timed& message = self->plan[self->next];
            const std::uint32_t due = self->base + message.offsetFrames;
            // Read as signed, the difference survives the counter's wrap: base and cycleStart
            // 4294967290 with offset 10 give due 4 and ahead 10.
            const auto ahead = static_cast<std::int32_t>(due - cycleStart);
            // Due in a later cycle, and so are the rest, as offsets ascend. With base 48000,
            // offset 1500 and 1024 frames, ahead is 1500 at first, then 476 in the cycle from
            // 49024, which makes frame 49500.
            if (ahead >= static_cast<std::int32_t>(nframes)) {
                break;
            }
            // A message whose frame a skipped cycle took goes out at this cycle's start.
            const jack_nframes_t at = ahead < 0 ? 0 : static_cast<jack_nframes_t>(ahead);
            if (jack_midi_event_write(buffer, at, message.bytes.data(), message.bytes.size()) !=
                0) {
                // next stays put, so the following cycle tries this message again.
                break;
            }
            self->frames[self->next] = cycleStart + at;
            ++self->next;
        }
        // An empty plan gets here in its first cycle, so its run ends too.
        if (self->next == self->plan.size()) {
            self->running.store(false, std::memory_order_release);
        }
        return 0;
    }

    // Deactivating first keeps Process from running on members that are being destroyed.
    ~Impl() {
        if (client != nullptr) {
            jack_deactivate(client);
            jack_client_close(client);
        }
    }
};

JackMidiSender::JackMidiSender(const std::string& clientName) : impl_(std::make_unique<Impl>()) {
    impl_->client = jack_client_open(clientName.c_str(), JackNoStartServer, nullptr);
    if (impl_->client == nullptr) {
        throw std::runtime_error("the sender cannot join the JACK server");
    }
    impl_->port =
        jack_port_register(impl_->client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (impl_->port == nullptr ||
        jack_set_process_callback(impl_->client, &Impl::Process, impl_.get()) != 0 ||
        jack_set_xrun_callback(impl_->client, &Impl::OnOverrun, impl_.get()) != 0 ||
        jack_activate(impl_->client) != 0) {
        throw std::runtime_error("the sender cannot set up its MIDI output");
    }
}

JackMidiSender::~JackMidiSender() = default;

std::string JackMidiSender::PortName() const {
    return jack_port_name(impl_->port);
}

void JackMidiSender::Send(std::vector<Timed> messages) {
    if (impl_->running.load()) {
        throw std::logic_error("a run is going");
    }
    impl_->plan = std::move(messages);
    // Sized here so that Process only writes by index and never allocates.
    impl_->frames.assign(impl_->plan.size(), 0);
    impl_->started = false;
    impl_->next = 0;
    // Must come last: from here on JACK's thread may use everything set above.
    impl_->running.store(true, std::memory_order_release);
}

// Returns true at once when nothing was ever sent. A timeout does not stop the run, so Send still
// throws until it ends.
bool JackMidiSender::WaitSent(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (impl_->running.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<std::uint32_t> JackMidiSender::SentFrames() const {
    // Empty while a run is going, because Process may be writing the frames.
    return impl_->running.load(std::memory_order_acquire) ? std::vector<std::uint32_t>{}
                                                          : impl_->frames;
}

bool JackMidiSender::Overran() const {
    return impl_->overran;
}

}  // namespace mt::test
