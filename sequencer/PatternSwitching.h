#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace mt {

// The set holds eight patterns, "1" to "8" (slots 0 to 7), and a chain of up to 64 of them.
inline constexpr int kPatternSlots = 8;
inline constexpr std::size_t kMaxChainLength = 64;

// Which pattern of the set plays, measure by measure. A pattern picked while playing waits for
// the measure playing to end; a chain plays its patterns one measure each, in order, and loops,
// until a pattern picked while it plays takes over at the end of the measure. Knows nothing of
// what the patterns hold but, under another clock, how many steps each one's measure has.
class PatternSwitching {
  public:
    // The pattern playing, or the one selected while stopped: the one the grid shows.
    int Playing() const { return playing_; }
    // The pattern that takes over at the next measure.
    std::optional<int> Queued() const { return queued_; }
    const std::vector<int>& Chain() const { return chain_; }
    // The chain plays (or will from Play): it is set and was not left.
    bool ChainOn() const { return chainOn_ && !chain_.empty(); }
    // The place in the chain of the measure playing; nothing while the chain is not playing.
    std::optional<std::size_t> ChainPlace() const { return chainPlace_; }

    // The user picks a pattern. Stopped: it is selected at once. Playing: it is queued for the
    // next measure (a chain playing is left then); the pattern playing picked again takes back
    // what was queued. True when the pattern selected changed.
    bool Pick(int slot, bool playing);
    // Selected outright (a file or a session opened): the queue goes, the chain is as given.
    void Select(int slot);
    // The chain, played from its start at Play, or while playing from the next measure on.
    // Throws std::invalid_argument for more than 64 patterns or a slot outside 0 to 7.
    void SetChain(std::vector<int> chain);
    // One pattern added to the chain's end (a chain that was left starts anew with it). False
    // when the chain is full.
    bool AppendToChain(int slot);
    void ClearChain();

    // Play: the pattern of the first measure.
    int Start();
    // The program's own clock: a measure has ended; the pattern of the next.
    int NextMeasure();
    // Another clock's step songStep sixteenths from its song's start: the pattern and the step
    // of its measure that play there, each pattern's measure having steps[slot] steps. The
    // chain's patterns lie one measure each from the song's start, so a position anywhere in
    // the song finds its own; a queued pattern takes over where a measure begins.
    struct Place {
        int Slot = 0;
        std::int32_t Step = 0;
    };
    Place At(std::int64_t songStep, const std::array<std::int32_t, kPatternSlots>& steps);
    // Stop: what was queued is forgotten; the pattern last played stays selected.
    void Stopped();

  private:
    int playing_ = 0;
    std::optional<int> queued_;
    std::vector<int> chain_;
    bool chainOn_ = false;
    std::optional<std::size_t> chainPlace_;
    // Under another clock without a chain: the song step the pattern playing began its measures
    // at, so that a pattern of another measure keeps its own bar lines.
    std::int64_t anchor_ = 0;
};

}  // namespace mt
