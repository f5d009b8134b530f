/*
 * Silences fluidsynth's log levels below panic once per process, and libasound's error output for
 * as long as an AlsaQuiet object lives.
 */
#include "midi/platform/synth/QuietLogs.h"

#include <fluidsynth.h>
#ifndef _WIN32
#include <alsa/error.h>
#endif

#include <mutex>

namespace mt {

void QuietFluidSynthLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int level : {FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG}) {
            fluid_set_log_function(level, nullptr, nullptr);
        }
    });
}

#ifdef _WIN32
// Windows has no ALSA: this fluidsynth is built without it.
AlsaQuiet::AlsaQuiet() = default;
AlsaQuiet::~AlsaQuiet() = default;
#else
namespace {
void DropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

AlsaQuiet::AlsaQuiet() {
    // The handler is process-wide, so lifetimes must not overlap: the first destructor would bring
    // the default output back for both.
    snd_lib_error_set_handler(DropAlsaMessage);
}

AlsaQuiet::~AlsaQuiet() {
    snd_lib_error_set_handler(nullptr);
}
#endif

}  // namespace mt
