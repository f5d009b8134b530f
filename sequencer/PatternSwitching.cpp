/*
 * Decides which pattern plays by keeping one current slot, one optional queued slot and an
 * optional chain with a place in it. Picks made during play only fill the queue; the change
 * happens in NextMeasure, which moves on one measure per call, or in At, which works the place out
 * afresh from an absolute song step. Both take a queued pattern before going on with the chain,
 * and taking it switches the chain off but keeps its list.
 */
#include "sequencer/PatternSwitching.h"

#include <stdexcept>

namespace mt {
namespace {

bool IsSlot(int slot) {
    return slot >= 0 && slot < kPatternSlots;
}

// The remainder is never negative for a positive divisor, so steps before the anchor still land in
// a measure: -3 by 16 gives 13.
std::int64_t Modulo(std::int64_t value, std::int64_t by) {
    return ((value % by) + by) % by;
}

// A count of zero or less is read as 16, so At never divides by zero and its walk through the
// chain always moves on.
std::int32_t StepsOf(const std::array<std::int32_t, kPatternSlots>& steps, int slot) {
    const std::int32_t count = steps[static_cast<std::size_t>(slot)];
    return count > 0 ? count : 16;
}

}  // namespace

bool PatternSwitching::Pick(int slot, bool playing) {
    if (!IsSlot(slot)) {
        return false;
    }
    if (!playing) {
        queued_.reset();
        const bool changed = slot != playing_;
        playing_ = slot;
        return changed;
    }
    // While a chain is playing, even the current slot is queued, because taking it from the queue
    // is what leaves the chain.
    if (slot == playing_ && !(ChainOn() && chainPlace_)) {
        queued_.reset();
    } else {
        queued_ = slot;
    }
    return false;
}

void PatternSwitching::Select(int slot) {
    if (IsSlot(slot)) {
        playing_ = slot;
    }
    queued_.reset();
}

void PatternSwitching::SetChain(std::vector<int> chain) {
    if (chain.size() > kMaxChainLength) {
        throw std::invalid_argument("a chain holds at most 64 patterns");
    }
    for (const int slot : chain) {
        if (!IsSlot(slot)) {
            throw std::invalid_argument("a chain holds patterns 1 to 8 only");
        }
    }
    // Assigned only after every slot has passed, so a throw leaves the old chain in place.
    chain_ = std::move(chain);
    chainOn_ = !chain_.empty();
    chainPlace_.reset();
}

bool PatternSwitching::AppendToChain(int slot) {
    if (!IsSlot(slot)) {
        return false;
    }
    if (!ChainOn()) {
        chain_.clear();
        chainPlace_.reset();
    }
    if (chain_.size() >= kMaxChainLength) {
        return false;
    }
    chain_.push_back(slot);
    chainOn_ = true;
    // A chain wins over a pattern queued before it.
    queued_.reset();
    return true;
}

void PatternSwitching::ClearChain() {
    chain_.clear();
    chainOn_ = false;
    chainPlace_.reset();
}

int PatternSwitching::Start() {
    queued_.reset();
    anchor_ = 0;
    chainPlace_.reset();
    if (ChainOn()) {
        chainPlace_ = 0;
        playing_ = chain_.front();
    }
    return playing_;
}

int PatternSwitching::NextMeasure() {
    if (queued_) {
        playing_ = *queued_;
        queued_.reset();
        chainOn_ = false;
        chainPlace_.reset();
    } else if (ChainOn()) {
        // Without a place yet, as when the chain was set during play, it begins at 0; in a chain
        // of three, place 2 wraps to 0.
        chainPlace_ = chainPlace_ ? (*chainPlace_ + 1) % chain_.size() : 0;
        playing_ = chain_[*chainPlace_];
    }
    return playing_;
}

PatternSwitching::Place PatternSwitching::At(std::int64_t songStep,
                                             const std::array<std::int32_t, kPatternSlots>& steps) {
    if (ChainOn()) {
        std::int64_t total = 0;
        for (const int slot : chain_) {
            total += StepsOf(steps, slot);
        }
        // With measures of 16 and 12 steps the total is 28: song step 45 gives 17, the walk takes
        // off 16, and step 1 of place 1 plays.
        std::int64_t into = Modulo(songStep, total);
        std::size_t place = 0;
        while (into >= StepsOf(steps, chain_[place])) {
            into -= StepsOf(steps, chain_[place]);
            ++place;
        }
        if (into == 0 && queued_) {
            // The chain is left where its measure ends.
            playing_ = *queued_;
            queued_.reset();
            chainOn_ = false;
            chainPlace_.reset();
            anchor_ = songStep;
            return {playing_, 0};
        }
        chainPlace_ = place;
        playing_ = chain_[place];
        return {playing_, static_cast<std::int32_t>(into)};
    }
    // Counted from the anchor: with anchor 32 and 12 steps, song step 47 is step 3.
    std::int64_t step = Modulo(songStep - anchor_, StepsOf(steps, playing_));
    if (step == 0 && queued_) {
        playing_ = *queued_;
        queued_.reset();
        anchor_ = songStep;
        step = 0;
    }
    return {playing_, static_cast<std::int32_t>(step)};
}

void PatternSwitching::Stopped() {
    queued_.reset();
    chainPlace_.reset();
}

}  // namespace mt
