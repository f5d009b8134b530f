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

// Whether got is sent with some messages left out, in the same order: what a receiver may get
// when the JACK graph overran (it loses what a late client wrote, it never adds or reorders).
inline bool Subsequence(const std::vector<std::vector<std::uint8_t>>& got,
                        const std::vector<std::vector<std::uint8_t>>& sent) {
    std::size_t at = 0;
    for (const auto& message : sent) {
        if (at < got.size() && got[at] == message) {
            ++at;
        }
    }
    return at == got.size();
}

}  // namespace mt::test
