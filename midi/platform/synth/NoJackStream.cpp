#include "midi/platform/synth/JackStream.h"

namespace mt {

// Systems without JACK (Windows): no stream opens, and the synthesizer's other drivers are the
// ones tried.
std::unique_ptr<JackStream> JackStream::Open(RenderFunction, void*) {
    return nullptr;
}

JackStream::~JackStream() = default;

std::uint32_t JackStream::SampleRate() const {
    return 0;
}

bool JackStream::ServerGone() const {
    return true;
}

bool JackStream::Start() {
    return false;
}

bool JackStream::Renamed() const {
    return false;
}

void JackStream::Process(std::uint32_t, const CycleTimes&) {}

}  // namespace mt
