#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "midi/MidiPlatform.h"
#include "midi/platform/PortList.h"

namespace mt {

class RtMidiOutput;  // midi/platform/rtmidi/RtMidiOutput.h
class RtMidiInput;   // midi/platform/rtmidi/RtMidiInput.h
// Makes a new output on the ALSA sequencer, or null when the sequencer cannot start here. May
// throw std::bad_alloc.
using RtMidiOutputFactory = std::function<std::unique_ptr<RtMidiOutput>()>;
// The same for an input.
using RtMidiInputFactory = std::function<std::unique_ptr<RtMidiInput>()>;
// The numbers of the ALSA sequencer's clients that belong to this process (RtMidi makes one for
// each output and input object): the program's own ports are theirs.
using AlsaOwnClients = std::function<std::vector<int>()>;

// The writable ports of the ALSA sequencer through RtMidi, in the order ALSA lists them, without
// the program's own ports (those of this process's sequencer clients, by their numbers: another
// copy of the program is a device like any other). A machine without an ALSA sequencer (no
// /dev/snd/seq) simply has no devices. The list is taken by OutGetNumDevs; identifiers refer to
// that list until the next OutGetNumDevs. Each open device is a port of its own, connected to its
// destination; RtMidi sends at once, to the port's subscribers. When the destination goes, the
// subscription goes with it and RtMidi's send would still succeed: a send to a destination that is
// no longer listed is refused with kMidiNoDevice, and an open finds a destination that came back by
// its name without ALSA's numbers. JACK's ports have a back end of their own (midi/platform/jack).
// Every failure is a result code with a text from GetErrorText; nothing throws. Not
// thread-safe: one thread uses it. Destroying it closes what is still open, as the end of the
// process would.
class RtMidiPlatform : public PortListingPlatform {
  public:
    // outputs, inputs: make the RtMidi outputs and inputs; empty means RtMidi's own on the ALSA
    // sequencer. own: this process's clients; empty means the sequencer's answer.
    explicit RtMidiPlatform(RtMidiOutputFactory outputs = {}, RtMidiInputFactory inputs = {},
                            AlsaOwnClients own = {});
    ~RtMidiPlatform() override;
    RtMidiPlatform(const RtMidiPlatform&) = delete;
    RtMidiPlatform& operator=(const RtMidiPlatform&) = delete;

    // Devices by their full names, "client name:port name" without ALSA's numbers, which change
    // from plug to plug.
    std::uint32_t OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) override;
    std::uint32_t OutShortMsg(MidiOutHandle handle, std::uint32_t message, DueTime due) override;
    std::uint32_t OutClose(MidiOutHandle handle) override;
    std::uint32_t GetErrorText(std::uint32_t code, std::u16string& text) override;

    // Sources: the readable ports of the ALSA sequencer but the program's own, by "client
    // name:port name" without ALSA's numbers. An open source is read by RtMidi's input thread,
    // which stamps each message with the monotonic clock as it takes it (no frame). A source
    // that is no longer listed is gone (kMidiNoDevice).
    std::uint32_t InGetSources(std::vector<std::string>& names) override;
    std::uint32_t InOpen(MidiInHandle& handle, const std::string& name,
                         MidiInputQueue& queue) override;
    std::uint32_t InStatus(MidiInHandle handle) override;
    std::uint32_t InClose(MidiInHandle handle) override;

  protected:
    void ListPorts(PortList& ports) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mt
