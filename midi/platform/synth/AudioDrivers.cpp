#include "midi/platform/synth/AudioDrivers.h"

#include <cstdint>
#include <exception>

namespace mt {

std::string OpenFirstDriver(const std::vector<std::string>& names, AudioDriverOpener& opener) {
    for (const std::string& name : names) {
        bool opened = false;
        try {
            opened = opener.Open(name);
        } catch (const std::exception&) {
            // A driver that cannot even try (no memory, no thread to spare) is one that failed.
            opened = false;
        }
        if (opened) {
            return name;
        }
    }
    return {};
}

int DriverPeriodFrames(const std::string& driver, const SynthAudioOptions& options) {
    return driver == "pulseaudio" ? options.pulsePeriodSize : options.periodSize;
}

std::chrono::nanoseconds DriverLatency(const std::string& driver, const SynthAudioOptions& options,
                                       double sampleRate) {
    using std::chrono::microseconds;
    if (options.latency.count() > 0) {
        return options.latency;
    }
    const auto periodUsecs =
        static_cast<std::int64_t>(1e6 * DriverPeriodFrames(driver, options) / sampleRate);
    if (driver == "jack") {
        // JACK calls every client at the start of each cycle, within a fraction of a
        // millisecond: the latency only covers a send that comes late after its due time (a tick
        // woken late on a busy machine).
        return microseconds(8000);
    }
    if (driver == "pulseaudio") {
        // PulseAudio asks for data in bursts: a period may be rendered up to two periods ahead of
        // the stream's line (10 ms at 512 frames, measured on a null sink).
        return microseconds(8000 + 2 * periodUsecs);
    }
    if (driver == "wasapi" || driver == "dsound" || driver == "waveout") {
        // Windows' drivers ask for the next period when one has played, from a buffer of
        // `periods` of them: a period may be rendered that far ahead of the stream's line.
        return microseconds(8000 + options.periods * periodUsecs);
    }
    // ALSA's blocking writes wake the thread once a period has room, as regularly as JACK; the
    // periods in the card's buffer come on top at the speaker, not here.
    return microseconds(8000 + periodUsecs);
}

}  // namespace mt
