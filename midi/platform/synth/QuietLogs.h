#pragma once

// The audio libraries' complaints that the synthesizer's search for a working output causes on
// the way, kept off stderr: a failed attempt is normal there, and the caller learns of it anyway.
namespace mt {

// fluidsynth logs every failed driver attempt to stderr, although trying the next driver is the
// normal way to find one. Its log configuration is process-wide; only panics are kept. Any
// thread; the first call does it.
void QuietFluidSynthLog();

// On a machine without a sound card libasound prints a page of configuration errors for the
// failed open of its "default" device. Keeps them off stderr while one driver attempt runs, then
// gives libasound its default handler back. Does nothing where there is no ALSA (Windows).
class AlsaQuiet {
  public:
    AlsaQuiet();
    ~AlsaQuiet();
    AlsaQuiet(const AlsaQuiet&) = delete;
    AlsaQuiet& operator=(const AlsaQuiet&) = delete;
};

}  // namespace mt
