#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiPlatform.h"

namespace mt {

struct WinMmFunctions;

// The system's MIDI outputs on Windows, through the multimedia library's own output functions.
// The platform's result codes are the library's, so every result passes through unchanged, and
// so does every text: GetErrorText gives the system's text for a code or the system's refusal.
// Outputs are opened without a callback. The system's MIDI inputs are the sources, by the name
// their caps record gives; an open input delivers on the library's callback thread, stamped
// there. Not thread-safe: one thread uses it. Destroying it closes the inputs still open (the
// library's thread must no longer reach their queues) and no output, as the system keeps an
// open output until the process ends.
class WinMmMidiPlatform : public MidiPlatform {
  public:
    // Over the functions of winmm.dll.
    WinMmMidiPlatform();
    // Over other functions with the same signatures, for tests.
    explicit WinMmMidiPlatform(const WinMmFunctions& functions);
    ~WinMmMidiPlatform() override;
    WinMmMidiPlatform(const WinMmMidiPlatform&) = delete;
    WinMmMidiPlatform& operator=(const WinMmMidiPlatform&) = delete;

    std::uint32_t OutGetNumDevs() override;
    std::uint32_t OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) override;
    std::uint32_t OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) override;
    std::uint32_t OutShortMsg(MidiOutHandle handle, std::uint32_t message, DueTime due) override;
    std::uint32_t OutClose(MidiOutHandle handle) override;
    std::uint32_t GetErrorText(std::uint32_t code, std::u16string& text) override;

    std::uint32_t InGetSources(std::vector<std::string>& names) override;
    std::uint32_t InOpen(MidiInHandle& handle, const std::string& name,
                         MidiInputQueue& queue) override;
    std::uint32_t InStatus(MidiInHandle handle) override;
    std::uint32_t InClose(MidiInHandle handle) override;

    // One open input: what the library's callback is given to reach.
    struct OpenInput;

  private:
    // The system's sources by name, in its order (index = the library's device id); false when
    // a caps record cannot be read.
    bool ListSources(std::vector<std::string>& names) const;

    std::unique_ptr<WinMmFunctions> functions_;
    std::map<MidiInHandle, std::unique_ptr<OpenInput>> inputs_;
    MidiInHandle nextInput_ = 1;
};

}  // namespace mt
