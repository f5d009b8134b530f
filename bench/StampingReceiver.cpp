// A JACK MIDI receiver for the timing benchmark: one input port, "<client>:in", and for every
// message that arrives one line on standard output:
//
//     <frame> <usecs> <wake usecs> <late> <status> <data1> <data2>
//
// frame: the message's true frame, jack_last_frame_time plus its offset in the cycle, which stays
// right across the cycles a busy server runs late; usecs: that frame on JACK's clock, from the
// cycle's own times; wake usecs: when the cycle's callback actually ran; late: 1 when the cycle
// began more than one and a half periods after the one before (the server fell behind), else 0.
// Runs until SIGINT or SIGTERM, then writes what is still queued and ends.
//
// With --audio SOURCE it takes an audio input instead, connects it to the port SOURCE as soon as
// that appears (a synthesizer's output), and writes one such line for every note onset it hears,
// status 0x90 and data 0: the first sample of a sudden rise in level after a quieter stretch.
// It connects again whenever the port has come back (a synthesizer's stream started anew).
//
// With --from-file FILE START_USECS it reads a recording instead, mono 32-bit floats at 48 kHz
// (what parec records of a PulseAudio sink's monitor), writes the same lines for the onsets in
// it, each frame's usecs counted from START_USECS, and ends; it needs no JACK server.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The length of the current cycle on JACK's clock. A server running cycles late can report the
// next cycle's start before the current one's; that counts as no time rather than as an unsigned
// wrap of nearly 2^64 microseconds.
double CycleUsecs(jack_time_t cycleUsecs, jack_time_t nextUsecs) {
    return nextUsecs > cycleUsecs ? static_cast<double>(nextUsecs - cycleUsecs) : 0.0;
}

struct Stamp {
    std::uint64_t frame;
    std::uint64_t usecs;
    std::uint64_t wakeUsecs;
    std::uint8_t late;
    std::uint8_t bytes[3];
};

std::atomic<bool> stopRequested{false};

void RequestStop(int) {
    stopRequested = true;
}

// Onsets in a stream of samples: a block of kBlock samples whose peak is above kFloor and more
// than kRise times the loudest of the kHistory blocks before it. The onset is the block's first
// sample above kFloor.
class OnsetDetector {
  public:
    static constexpr int kBlock = 32;
    static constexpr int kHistory = 8;
    static constexpr float kFloor = 0.01f;
    static constexpr float kRise = 4.0f;

    // samples[i] is frame firstFrame + i; calls found(frame) for each onset.
    template <typename Found>
    void Feed(const float* samples, std::uint32_t count, std::uint64_t firstFrame, Found found) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const float level = samples[i] < 0 ? -samples[i] : samples[i];
            peak_ = level > peak_ ? level : peak_;
            if (level > kFloor && !loud_) {
                loud_ = true;
                firstLoud_ = firstFrame + i;
            }
            if (++filled_ < kBlock) {
                continue;
            }
            float before = 0;
            for (const float p : history_) {
                before = p > before ? p : before;
            }
            if (loud_ && peak_ > kRise * before) {
                found(firstLoud_);
            }
            for (int h = kHistory - 1; h > 0; --h) {
                history_[h] = history_[h - 1];
            }
            history_[0] = peak_;
            peak_ = 0;
            loud_ = false;
            filled_ = 0;
        }
    }

  private:
    float history_[kHistory] = {};
    float peak_ = 0;
    bool loud_ = false;
    std::uint64_t firstLoud_ = 0;
    int filled_ = 0;
};

struct Receiver {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    bool audio = false;
    OnsetDetector onsets;
    jack_ringbuffer_t* ring = nullptr;
    std::uint64_t lastCycleUsecs = 0;
    std::atomic<std::uint64_t> dropped{0};

    // On JACK's thread: no lock, no allocation.
    static int Process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Receiver*>(arg);
        const std::uint64_t wake = jack_get_time();
        jack_nframes_t cycleFrame = 0;
        jack_time_t cycleUsecs = 0;
        jack_time_t nextUsecs = 0;
        float periodUsecs = 0;
        jack_get_cycle_times(self->client, &cycleFrame, &cycleUsecs, &nextUsecs, &periodUsecs);
        const bool late =
            self->lastCycleUsecs != 0 &&
            static_cast<double>(cycleUsecs - self->lastCycleUsecs) > 1.5 * periodUsecs;
        self->lastCycleUsecs = cycleUsecs;

        void* buffer = jack_port_get_buffer(self->port, frames);
        if (self->audio) {
            const std::uint64_t cycleStart = jack_last_frame_time(self->client);
            const double usecsPerFrame = CycleUsecs(cycleUsecs, nextUsecs) / frames;
            self->onsets.Feed(
                static_cast<const float*>(buffer), frames, cycleStart, [&](std::uint64_t frame) {
                    Stamp stamp{};
                    stamp.frame = frame;
                    const double into = static_cast<double>(static_cast<long long>(frame) -
                                                            static_cast<long long>(cycleStart));
                    stamp.usecs = static_cast<std::uint64_t>(static_cast<double>(cycleUsecs) +
                                                             into * usecsPerFrame);
                    stamp.wakeUsecs = wake;
                    stamp.late = late ? 1 : 0;
                    stamp.bytes[0] = 0x90;
                    if (jack_ringbuffer_write_space(self->ring) >= sizeof stamp) {
                        jack_ringbuffer_write(self->ring, reinterpret_cast<const char*>(&stamp),
                                              sizeof stamp);
                    }
                });
            return 0;
        }
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        const std::uint64_t cycleStart = jack_last_frame_time(self->client);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) {
                continue;
            }
            Stamp stamp{};
            stamp.frame = cycleStart + event.time;
            stamp.usecs = cycleUsecs + static_cast<std::uint64_t>(
                                           CycleUsecs(cycleUsecs, nextUsecs) * event.time / frames);
            stamp.wakeUsecs = wake;
            stamp.late = late ? 1 : 0;
            std::memcpy(stamp.bytes, event.buffer, event.size < 3 ? event.size : 3);
            if (jack_ringbuffer_write_space(self->ring) < sizeof stamp) {
                self->dropped++;
                continue;
            }
            jack_ringbuffer_write(self->ring, reinterpret_cast<const char*>(&stamp), sizeof stamp);
        }
        return 0;
    }

    void Drain() {
        Stamp stamp;
        while (jack_ringbuffer_read_space(ring) >= sizeof stamp) {
            jack_ringbuffer_read(ring, reinterpret_cast<char*>(&stamp), sizeof stamp);
            std::printf("%llu %llu %llu %u %u %u %u\n",
                        static_cast<unsigned long long>(stamp.frame),
                        static_cast<unsigned long long>(stamp.usecs),
                        static_cast<unsigned long long>(stamp.wakeUsecs), stamp.late,
                        stamp.bytes[0], stamp.bytes[1], stamp.bytes[2]);
        }
        std::fflush(stdout);
    }
};

}  // namespace

// The onsets of a recording, as the audio input would have written them.
int OnsetsOfFile(const std::string& path, std::uint64_t startUsecs) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "stamping receiver: cannot read %s\n", path.c_str());
        return 1;
    }
    constexpr double kRate = 48000.0;
    OnsetDetector onsets;
    std::vector<float> block(4096);
    std::uint64_t frame = 0;
    while (in.read(reinterpret_cast<char*>(block.data()),
                   static_cast<std::streamsize>(block.size() * sizeof(float))) ||
           in.gcount() > 0) {
        const auto count =
            static_cast<std::uint32_t>(static_cast<std::size_t>(in.gcount()) / sizeof(float));
        onsets.Feed(block.data(), count, frame, [&](std::uint64_t at) {
            const auto usecs =
                startUsecs + static_cast<std::uint64_t>(static_cast<double>(at) * 1e6 / kRate);
            std::printf("%llu %llu %llu 0 144 0 0\n", static_cast<unsigned long long>(at),
                        static_cast<unsigned long long>(usecs),
                        static_cast<unsigned long long>(usecs));
        });
        frame += count;
    }
    return 0;
}

int main(int argc, char** argv) {
    std::string name = "bench-receiver";
    std::string source;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--audio" && i + 1 < argc) {
            source = argv[++i];
        } else if (arg == "--from-file" && i + 2 < argc) {
            const std::string path = argv[i + 1];
            return OnsetsOfFile(path, std::stoull(argv[i + 2]));
        } else {
            name = arg;
        }
    }
    Receiver receiver;
    receiver.audio = !source.empty();
    receiver.ring = jack_ringbuffer_create(1 << 20);
    receiver.client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (receiver.client == nullptr) {
        std::fprintf(stderr, "stamping receiver: no JACK server\n");
        return 1;
    }
    receiver.port = jack_port_register(
        receiver.client, "in", receiver.audio ? JACK_DEFAULT_AUDIO_TYPE : JACK_DEFAULT_MIDI_TYPE,
        JackPortIsInput, 0);
    if (receiver.port == nullptr ||
        jack_set_process_callback(receiver.client, &Receiver::Process, &receiver) != 0 ||
        jack_activate(receiver.client) != 0) {
        std::fprintf(stderr, "stamping receiver: cannot set up the MIDI input\n");
        return 1;
    }
    signal(SIGINT, RequestStop);
    signal(SIGTERM, RequestStop);
    std::fprintf(stderr, "ready %s\n", jack_port_name(receiver.port));
    while (!stopRequested) {
        usleep(20000);
        if (receiver.audio && jack_port_connected(receiver.port) == 0 &&
            jack_port_by_name(receiver.client, source.c_str()) != nullptr) {
            jack_connect(receiver.client, source.c_str(), jack_port_name(receiver.port));
        }
        receiver.Drain();
    }
    jack_deactivate(receiver.client);
    receiver.Drain();
    if (receiver.dropped > 0) {
        std::fprintf(stderr, "stamping receiver: %llu messages dropped\n",
                     static_cast<unsigned long long>(receiver.dropped.load()));
    }
    jack_client_close(receiver.client);
    jack_ringbuffer_free(receiver.ring);
    return 0;
}
