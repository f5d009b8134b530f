#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "midi/MidiPlatform.h"
#include "midi/platform/PortNames.h"

namespace mt {

// The system ports a back end offers as output devices, as last listed, with the names the
// device box shows. The back end leaves out the program's own ports. Identifiers are positions in
// the list and refer to it until the next listing.
class PortList {
  public:
    struct Entry {
        // The name the back end finds the port by when it opens it.
        std::string systemName;
        // The full name that finds the port again in a later listing (OutGetPortName).
        std::string fullName;
        std::u16string shownName;
        // What else the back end needs to open it (RtMidi: the API that listed it).
        int tag = 0;
    };

    // Starts a new listing; afterwards Listed() is true even when nothing is added.
    void Begin();
    // Adds a port.
    void Add(std::string systemName, std::string fullName, PortNameParts parts, int tag = 0);
    // Gives every port added since Begin its shown name.
    void Finish();
    // Forgets every port, as a listing that failed.
    void Clear();

    bool Listed() const { return listed_; }
    std::uint32_t Count() const { return static_cast<std::uint32_t>(entries_.size()); }
    // The port with this identifier, or null.
    const Entry* At(std::uint32_t deviceId) const;

    // OutGetDevCaps and OutGetPortName on this list.
    std::uint32_t Caps(std::uint32_t deviceId, MidiOutCaps& caps) const;
    std::uint32_t FullName(std::uint32_t deviceId, std::string& name) const;

  private:
    std::vector<Entry> entries_;
    std::vector<PortNameParts> parts_;
    bool listed_ = false;
};

// A back end of system ports as a lister of output devices: OutGetNumDevs reads the system's
// ports afresh, OutGetDevCaps and OutGetPortName answer from that list (reading it first when
// nothing has been listed yet). A listing that fails leaves no device.
class PortListingPlatform : public MidiPlatform {
  public:
    std::uint32_t OutGetNumDevs() override;
    std::uint32_t OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) override;
    std::uint32_t OutGetPortName(std::uint32_t deviceId, std::string& name) override;

  protected:
    // The back end's reading of its system's ports into the list (Begin, Add, Finish). May throw,
    // which empties the list.
    virtual void ListPorts(PortList& ports) = 0;
    // The list as last read; read first when nothing has been.
    const PortList& Ports();

  private:
    PortList ports_;
};

// The text of a result code in the words every port back end uses; null for a code whose text
// is the back end's own (kMidiError, kMidiAllocated, kMidiNotReady) or that has none.
const char* CommonResultText(std::uint32_t code);

}  // namespace mt
