#pragma once

#include <memory>

#include "midi/MidiPlatform.h"

namespace mt {

struct WinMmFunctions;

// The system's MIDI outputs on Windows, through the multimedia library's own output functions.
// The platform's result codes are the library's, so every result passes through unchanged, and
// so does every text: GetErrorText gives the system's text for a code or the system's refusal.
// Devices are opened without a callback. Not thread-safe: one thread uses it. Destroying it
// closes nothing, as the system keeps an open output until the process ends.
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

  private:
    std::unique_ptr<WinMmFunctions> functions_;
};

}  // namespace mt
