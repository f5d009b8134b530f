#include "midi/platform/synth/PulseStream.h"

namespace mt {

// Systems without PulseAudio (Windows): no stream opens, and the synthesizer's own drivers
// (fluidsynth's) are the ones tried.
struct PulseStream::Impl {};

std::unique_ptr<PulseStream> PulseStream::Open(const Settings&, RenderFunction, void*) {
    return nullptr;
}

PulseStream::PulseStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PulseStream::~PulseStream() = default;

void PulseStream::Wake() {}

}  // namespace mt
