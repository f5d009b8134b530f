#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sequencer/PlaybackEngine.h"

namespace mt::test {

struct SentMessage {
    std::int32_t device;  // the device's index in the list when the message was sent
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    DueTime due = kDueNow;
    bool operator==(const SentMessage&) const = default;
};

// Records every short message with its device and due time, and beside it its place on a grid
// (places[i] for sent[i], so a test clears both; Grid 0 for a message sent off the grid); can be
// told to fail the n-th send from now.
class RecordingSender : public MidiSender {
  public:
    std::vector<SentMessage> sent;
    std::vector<GridPosition> places;
    int failAfter = -1;    // number of sends that still succeed; -1: never fail
    bool failing = false;  // every send fails, until set back
    std::string failureText = "The device is gone";
    // The device list: entry i is the identity of device i. A test changes it to list the
    // devices anew; identities it no longer holds cannot be reached.
    std::vector<MidiDeviceId> devices = {101, 102, 103, 104};
    // The entry chosen for new notes.
    std::int32_t chosen = 0;

    MidiDeviceId ChosenDevice() const override {
        return chosen >= 0 && chosen < static_cast<std::int32_t>(devices.size())
                   ? devices[static_cast<std::size_t>(chosen)]
                   : kNoDevice;
    }

    void Send(MidiDeviceId device, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
              DueTime due) override {
        SendOnGrid(device, status, data1, data2, due, GridPosition{});
    }
    void SendOnGrid(MidiDeviceId device, std::uint8_t status, std::uint8_t data1,
                    std::uint8_t data2, DueTime due, const GridPosition& at) override {
        const auto found = std::find(devices.begin(), devices.end(), device);
        if (device == kNoDevice || found == devices.end()) {
            return;
        }
        Record({static_cast<std::int32_t>(found - devices.begin()), status, data1, data2, due}, at);
    }

  private:
    void Record(const SentMessage& message, const GridPosition& at) {
        if (failing) {
            throw std::runtime_error(failureText);
        }
        if (failAfter == 0) {
            failAfter = -1;
            throw std::runtime_error(failureText);
        }
        if (failAfter > 0) {
            --failAfter;
        }
        sent.push_back(message);
        places.push_back(at);
    }
};

}  // namespace mt::test
