#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace mt::test {

// What a receiver makes of the Note Ons and Note Offs it got on channel 1, pitch by pitch, in the
// order they arrived. A device cannot tell two notes of one pitch apart: a Note On for a pitch
// that sounds already, and a Note Off for one that does not, are both faults.
struct NoteLedger {
    int noteOns = 0;
    int noteOffs = 0;
    int onWhileSounding = 0;
    int offWhileSilent = 0;
    std::map<int, bool> sounding;

    static NoteLedger Of(const std::vector<std::vector<std::uint8_t>>& messages) {
        NoteLedger ledger;
        for (const auto& message : messages) {
            if (message.size() != 3 || (message[0] != 0x90 && message[0] != 0x80)) {
                continue;
            }
            bool& now = ledger.sounding[message[1]];
            if (message[0] == 0x90) {
                ++ledger.noteOns;
                ledger.onWhileSounding += now ? 1 : 0;
                now = true;
            } else {
                ++ledger.noteOffs;
                ledger.offWhileSilent += now ? 0 : 1;
                now = false;
            }
        }
        return ledger;
    }

    int StillSounding() const {
        int count = 0;
        for (const auto& [pitch, on] : sounding) {
            count += on ? 1 : 0;
        }
        return count;
    }

    std::string Describe() const {
        std::ostringstream text;
        text << noteOns << " Note Ons, " << noteOffs << " Note Offs, " << onWhileSounding
             << " Note Ons for a sounding pitch, " << offWhileSilent
             << " Note Offs for a silent pitch, " << StillSounding() << " left sounding";
        return text.str();
    }

    // Every Note On ended by exactly one Note Off, none without its Note On.
    bool Clean() const {
        return noteOns == noteOffs && onWhileSounding == 0 && offWhileSilent == 0 &&
               StillSounding() == 0;
    }
};

// Whether every message got is one of those sent. What is left to check at a receiver when the
// JACK graph overran: a client that finishes its cycle late has its port read while it writes
// it, and the receiver then misses messages of that cycle or gets some of them twice (seen here:
// a Note Off twice at one frame and the Note On before it lost, under 26 overruns in 5 s). The
// program's own part (what it handed over) is checked strictly either way.
inline bool OnlyFrom(const std::vector<std::vector<std::uint8_t>>& got,
                     const std::vector<std::vector<std::uint8_t>>& sent) {
    for (const auto& message : got) {
        bool found = false;
        for (const auto& candidate : sent) {
            found = found || candidate == message;
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

}  // namespace mt::test
