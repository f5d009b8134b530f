#pragma once

#include <RtMidi.h>

#include <string>

namespace mt {

// What the RtMidi back end uses of one RtMidi output object: the seam where tests put an output of
// their own (exact bytes, ports that vanish and return), since these machines have no ALSA
// sequencer. The calls are RtMidiOut's; a failure is reported to the error callback, never thrown.
class RtMidiOutput {
  public:
    virtual ~RtMidiOutput() = default;
    virtual void setErrorCallback(RtMidiErrorCallback callback, void* data) = 0;
    virtual unsigned int getPortCount() = 0;
    virtual std::string getPortName(unsigned int number) = 0;
    virtual void openPort(unsigned int number, const std::string& name) = 0;
    virtual bool isPortOpen() const = 0;
    virtual void closePort() = 0;
    virtual void sendMessage(const unsigned char* bytes, std::size_t size) = 0;
};

}  // namespace mt
