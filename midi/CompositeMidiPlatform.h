#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiPlatform.h"

namespace mt {

// Several MIDI platforms shown as one: the device list is the parts' lists one after another, in
// the order the parts were given. Each call goes to the part that owns the device or handle.
//
// Handles are the composite's own, so two parts that happen to hand out the same numbers never
// meet. Result codes pass through unchanged, so callers see the codes they know; the text for a
// code comes from the part that last returned it, since parts word the same code differently.
// Device identifiers refer to the listing made by the last OutGetNumDevs (or by the constructor,
// before the first one).
class CompositeMidiPlatform : public MidiPlatform {
  public:
    explicit CompositeMidiPlatform(std::vector<std::unique_ptr<MidiPlatform>> parts);

    std::uint32_t OutGetNumDevs() override;
    std::uint32_t OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) override;
    std::uint32_t OutGetPortName(std::uint32_t deviceId, std::string& name) override;
    std::uint32_t OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) override;
    std::uint32_t OutShortMsg(MidiOutHandle handle, std::uint32_t message, DueTime due) override;
    std::uint32_t OutShortMsgOnGrid(MidiOutHandle handle, std::uint32_t message, DueTime due,
                                    const GridPosition& at) override;
    std::uint32_t OutClose(MidiOutHandle handle) override;
    // Each part hears of its own device, or that none of its devices is chosen.
    void OutChosen(std::uint32_t deviceId) override;
    // The first part's that has one.
    bool OutFrameClock(FrameClock& clock) override;
    std::uint32_t GetErrorText(std::uint32_t code, std::u16string& text) override;

    // The parts' sources one after another; a part that fails to list has none.
    std::uint32_t InGetSources(std::vector<std::string>& names) override;
    // Opens the source on the first part that lists it by that name.
    std::uint32_t InOpen(MidiInHandle& handle, const std::string& name,
                         MidiInputQueue& queue) override;
    std::uint32_t InStatus(MidiInHandle handle) override;
    std::uint32_t InClose(MidiInHandle handle) override;

  private:
    struct OpenOutput {
        MidiPlatform* part;
        MidiOutHandle handle;  // the part's own handle
    };

    void CountDevices();
    // The part that owns deviceId, with deviceId made relative to it; nullptr when none does.
    MidiPlatform* FindPart(std::uint32_t& deviceId);
    // Notes who gave a failing code (nullptr: the composite itself) and returns the code.
    std::uint32_t Result(MidiPlatform* source, std::uint32_t code);

    std::vector<std::unique_ptr<MidiPlatform>> parts_;
    std::vector<std::uint32_t> counts_;  // devices of each part in the current listing
    std::map<MidiOutHandle, OpenOutput> open_;
    struct OpenInput {
        MidiPlatform* part;
        MidiInHandle handle;  // the part's own handle
    };
    std::map<MidiInHandle, OpenInput> openInputs_;
    MidiInHandle lastInHandle_ = 0;
    MidiOutHandle lastHandle_ = 0;
    std::map<std::uint32_t, MidiPlatform*> codeSource_;
};

}  // namespace mt
