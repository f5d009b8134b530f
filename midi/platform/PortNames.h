#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "midi/MidiPlatform.h"

namespace mt {

// The client name under which the program's own MIDI ports appear.
inline constexpr std::string_view kOwnClientName = "MidiTronkel";

// The name the program's clients of a MIDI system take when they open: kOwnClientName, or the name
// a session manager gave the program (its client id), which sessions keep the connections by. A
// back end that has a client open under another name opens it anew once no device holds it. Any
// thread.
std::string OwnClientName();
void SetOwnClientName(const std::string& name);

// A system port as the MIDI service names it (RtMidi for ALSA, JACK itself), in its parts
// (UTF-8).
struct PortNameParts {
    std::string client;
    std::string port;
    std::string address;  // ALSA's "client:port" numbers; empty for JACK
};

// ALSA ports read "client name:port name 20:0".
PortNameParts SplitAlsaPortName(std::string_view name);
// JACK ports read "client:port".
PortNameParts SplitJackPortName(std::string_view name);

// The device names for these ports, in order, each at most maxUnits UTF-16 units. The client is
// left out where the port's own name already starts with it; a name too long loses its middle
// (the start names the device, the end usually numbers the port). Ports whose names come out
// equal get their ALSA address, or else a running number, so they can still be told apart.
std::vector<std::u16string> DeviceNames(const std::vector<PortNameParts>& ports,
                                        std::size_t maxUnits = 32);

// The capabilities of a listed port: the name the device box shows, as much of it as they hold.
MidiOutCaps CapsShowing(const std::u16string& shownName);

}  // namespace mt
