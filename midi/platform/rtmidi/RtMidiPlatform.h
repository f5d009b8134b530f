#pragma once

#include <memory>

#include "midi/MidiPlatform.h"

namespace mt {

// The system's MIDI outputs through RtMidi: the writable ports of the ALSA sequencer and of a
// running JACK server, ALSA's first, each in the order its API lists them, without the
// program's own ports. An API that cannot start here (no /dev/snd/seq, no JACK server) simply
// has no devices. The list is taken by OutGetNumDevs; identifiers refer to that list until the
// next OutGetNumDevs. Each open device is a port of its own, connected to its destination. A
// JACK device refuses a send once its destination port has gone (kMidiNoDevice) or its server
// has stopped (kMidiNoDriver), which RtMidi alone would let pass without a word (or, with the
// server stopped, hang in once its buffer is full).
// Every failure is a result code with a text from GetErrorText; nothing throws. Not
// thread-safe: one thread uses it. Destroying it closes what is still open, as the end of the
// process would.
class RtMidiPlatform : public MidiPlatform {
  public:
    RtMidiPlatform();
    ~RtMidiPlatform() override;
    RtMidiPlatform(const RtMidiPlatform&) = delete;
    RtMidiPlatform& operator=(const RtMidiPlatform&) = delete;

    std::uint32_t OutGetNumDevs() override;
    std::uint32_t OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) override;
    std::uint32_t OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) override;
    std::uint32_t OutShortMsg(MidiOutHandle handle, std::uint32_t message) override;
    std::uint32_t OutClose(MidiOutHandle handle) override;
    std::uint32_t GetErrorText(std::uint32_t code, std::u16string& text) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mt
