#pragma once

#include <memory>

#include "midi/MidiPlatform.h"

namespace mt {

// The MIDI inputs of a running JACK server as output devices, written by a JACK client of our
// own that places every message on its frame.
//
// Each message is stamped with the server's clock when it is sent and written, in the process
// cycle, at the frame of that time plus a fixed latency, so the notes keep the spacing they were
// sent with instead of snapping to the start of a period. The latency also covers opening: the
// first send opens the device without waiting for the client to join the server's cycle or for
// the connection to carry messages; what is sent meanwhile waits in the device's queue.
//
// The list is taken by OutGetNumDevs (every call reads the server's ports again); identifiers
// refer to that list until the next OutGetNumDevs. The program's own ports are left out. A
// machine without a JACK server has no devices, and nothing is printed. A send is refused once
// the destination port has gone (kMidiNoDevice) or the server has stopped (kMidiNoDriver), and,
// rather than blocking, when the device's queue is full (kMidiNotReady).
//
// Closing a device lets every queued message go out (the Note Offs above all), then closes the
// port. The close itself returns at once: the port is closed by a later call once its queue has
// gone out, so that a pick of another device while playing does not hold the next note back.
// Destroying the platform waits for every queue, and a process that exits with devices open or
// closing lets their messages go out before it ends. The client joins the server's cycle only while
// a device is open, so an idle program costs the server nothing.
//
// Every failure is a result code with a text from GetErrorText; nothing throws. The six
// operations are for one thread; the server's thread only reads the queues.
class JackMidiPlatform : public MidiPlatform {
  public:
    JackMidiPlatform();
    ~JackMidiPlatform() override;
    JackMidiPlatform(const JackMidiPlatform&) = delete;
    JackMidiPlatform& operator=(const JackMidiPlatform&) = delete;

    std::uint32_t OutGetNumDevs() override;
    std::uint32_t OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) override;
    // JACK's "client:port".
    std::uint32_t OutGetPortName(std::uint32_t deviceId, std::string& name) override;
    std::uint32_t OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) override;
    std::uint32_t OutShortMsg(MidiOutHandle handle, std::uint32_t message, DueTime due) override;
    std::uint32_t OutClose(MidiOutHandle handle) override;
    std::uint32_t GetErrorText(std::uint32_t code, std::u16string& text) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mt
