#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "sequencer/PlaybackEngine.h"

namespace mt::test {

struct SentMessage {
    std::int32_t device;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    bool operator==(const SentMessage&) const = default;
};

// Records every short message; can be told to fail the n-th send from now.
class RecordingSender : public MidiSender {
  public:
    std::vector<SentMessage> sent;
    int failAfter = -1;    // number of sends that still succeed; -1: never fail
    bool failing = false;  // every send fails, until set back
    std::string failureText = "The device is gone";

    void SendShort(std::int32_t deviceIndex, std::uint8_t status, std::uint8_t data1,
                   std::uint8_t data2) override {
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
        sent.push_back({deviceIndex, status, data1, data2});
    }
    std::uint64_t Delivered() const override { return sent.size(); }
};

}  // namespace mt::test
