#pragma once

#include <RtMidi.h>

#include <string>

namespace mt {

// What the RtMidi back end uses of one RtMidi input object: the seam where tests put an input of
// their own (sources that vanish and return, messages delivered as RtMidi's thread would), since
// these machines have no ALSA sequencer. The calls are RtMidiIn's; a failure is reported to the
// error callback, never thrown. The callback runs on RtMidi's input thread.
class RtMidiInput {
  public:
    virtual ~RtMidiInput() = default;
    virtual void setErrorCallback(RtMidiErrorCallback callback, void* data) = 0;
    virtual unsigned int getPortCount() = 0;
    virtual std::string getPortName(unsigned int number) = 0;
    virtual void setCallback(RtMidiIn::RtMidiCallback callback, void* data) = 0;
    virtual void openPort(unsigned int number, const std::string& name) = 0;
    virtual bool isPortOpen() const = 0;
    virtual void closePort() = 0;
};

}  // namespace mt
