#pragma once

#include <memory>

#include "midi/MidiPlatform.h"
#include "midi/platform/PortList.h"
#include "sequencer/Transport.h"

namespace mt {

// The MIDI inputs of a running JACK server as output devices, written by a JACK client of our
// own (JackClient) that places every message on its frame, one port per open device (JackPort).
//
// Each message goes out at the frame of its due time plus a fixed latency (a few periods of the
// server), so that the notes keep the spacing of their due times instead of snapping to the start
// of a period, and a tick that woke a little late still places its notes on the grid. A due time
// of "now" (kDueNow), or one further back than the latency, stamps the time of the send instead.
// The latency also covers opening: the first send opens the device without waiting for the client
// to join the server's cycle or for the connection to carry messages; what is sent meanwhile waits
// in the device's queue. The messages of a played sequence (OutShortMsgOnGrid) go by frames
// counted on their grid instead (GridFrames), which the server's wobbling estimate of its cycles
// does not move.
//
// The list is taken by OutGetNumDevs (every call reads the server's ports again); identifiers
// refer to that list until the next OutGetNumDevs. The program's own ports are left out. A
// machine without a JACK server has no devices, and nothing is printed. A send is refused once
// the destination port has gone (kMidiNoDevice) or the server has stopped (kMidiNoDriver), and,
// rather than blocking, when the device's queue is full (kMidiNotReady). A destination that comes
// back under its full name (its program restarted) is connected again by the next send.
//
// Neither a send nor a pick waits for the server's cycle: opening, connecting again and closing
// are done by the port's own thread. What still asks the server: the first listing joins it; a
// send to a port that has gone asks whether the server still runs (at most a second, for a server
// that does not answer); and only when eight ports are still going out does opening wait for the
// oldest. Closing a device lets every queued message go out (the Note Offs above all), then
// closes the port, and returns at once. Destroying the platform waits for every queue, a bounded
// time; a process that exits with devices open lets their messages go out before it ends. A
// server that hangs never holds up the end: every wait for it at the end is bounded, and what it
// holds up is left behind. The client joins the server's cycle only while a device is open, so
// an idle program costs the server nothing.
//
// Every failure is a result code with a text from GetErrorText; nothing throws. The six
// operations are for one thread.
class JackMidiPlatform : public PortListingPlatform {
  public:
    JackMidiPlatform();
    ~JackMidiPlatform() override;
    JackMidiPlatform(const JackMidiPlatform&) = delete;
    JackMidiPlatform& operator=(const JackMidiPlatform&) = delete;

    // Devices: the MIDI input ports of the other clients; their full names are JACK's
    // "client:port".
    std::uint32_t OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) override;
    std::uint32_t OutShortMsg(MidiOutHandle handle, std::uint32_t message, DueTime due) override;
    // A message of a played sequence goes on its grid's line of frames (GridFrames): step 0 of
    // the grid at the frame of its start time plus the latency (or at the grid's StartFrame),
    // the message its offset's frames after it, to the frame.
    std::uint32_t OutShortMsgOnGrid(MidiOutHandle handle, std::uint32_t message, DueTime due,
                                    const GridPosition& at) override;
    std::uint32_t OutClose(MidiOutHandle handle) override;
    // The server's rate and the output's latency in frames, while a client of a running server
    // is open (a device or the input opened it).
    bool OutFrameClock(FrameClock& clock) override;
    std::uint32_t GetErrorText(std::uint32_t code, std::u16string& text) override;

    // Sources: the MIDI output ports of the other clients, by "client:port". An open source is
    // read through an input port of our client ("Input"), each message stamped with the frame
    // it arrived on (JackInput). Opening and closing wait for the server's answer.
    std::uint32_t InGetSources(std::vector<std::string>& names) override;
    std::uint32_t InOpen(MidiInHandle& handle, const std::string& name,
                         MidiInputQueue& queue) override;
    std::uint32_t InStatus(MidiInHandle handle) override;
    std::uint32_t InClose(MidiInHandle handle) override;

    // JACK's transport through this platform's client, opened when the transport first needs it
    // (also while no JACK device is open or listed). The same object on every call; once the
    // platform is gone it reaches no server. The same thread as the six operations.
    std::shared_ptr<Transport> TransportControl();

  protected:
    void ListPorts(PortList& ports) override;

  private:
    // Both sends; at: the message's place on a grid, or null.
    std::uint32_t Send(MidiOutHandle handle, std::uint32_t message, DueTime due,
                       const GridPosition* at);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mt
