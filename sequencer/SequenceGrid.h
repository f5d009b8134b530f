#pragma once

#include <cstdint>
#include <optional>

#include "sequencer/MidiSender.h"

namespace mt {

// One step of a played sequence on its grid.
struct GridStep {
    // No grid (Grid 0): the step's time was not known (kDueNow), so nothing lies on a grid.
    std::uint64_t Grid = 0;
    // When the grid's step 0 and this step are due.
    DueTime Start{0};
    DueTime Due{0};
    // The interval the steps are played at, and this step's index from the grid's step 0.
    std::int64_t IntervalNs = 0;
    std::int64_t Index = 0;
    // The frame of step 0 on the audio clock, where the steps come from that clock (a shared
    // transport's sixteenths): see GridPosition::StartFrame.
    std::optional<std::uint64_t> StartFrame;
    // The grid the sequence was on before this one began (0: it began at Play): see
    // GridPosition::Follows.
    std::uint64_t Follows = 0;
    // The steps' times are a clock other programs share: see GridPosition::HostTimed.
    bool HostTimed = false;
    // Where another clock gives the steps: this step's place in its song, in sixteenths from
    // the song's start (-1: the engine's own step, counted from Play).
    std::int64_t SongStep = -1;

    // Where pulse `pulse` of this step lies, with pulsesPerStep pulses a step (pulse 0: the
    // step's own time; pulses past the step count on into the steps after it).
    GridPosition At(std::int64_t pulse = 0, std::int64_t pulsesPerStep = 1) const {
        return {Grid,    Start,    StartFrame, GridOffset(Index, pulse, IntervalNs, pulsesPerStep),
                Follows, HostTimed};
    }
};

// A grid id no grid of this process has had yet (never 0): for a grid laid elsewhere (on the JACK
// transport's frames) beside the ones SequenceGrid begins.
std::uint64_t NewGridId();

// The grid the engine's steps lie on, for the notes and the MIDI clock alike: step n of a grid
// is due n intervals after its step 0. A step with the same interval at one of the grid's later
// step times continues the grid (the next one, or a later one where the wake-up dropped the
// deadlines it missed: the index counts them); anything else begins a new one there: the first
// step after Play (Restart), a tempo change (it takes effect at a step), a step off the grid (a
// timer that began a fresh period). A grid begun after a step of another (not at Play, nor after
// a step of unknown time) follows it (GridStep::Follows). GUI thread only; Qt-free.
class SequenceGrid {
  public:
    // An id no grid of this process had before, for steps that come from elsewhere.
    static std::uint64_t NewGrid();
    // Playing starts (again): the next step begins a new grid.
    void Restart() { current_.Grid = 0; }
    // A step due at `due` (kDueNow: its time is not known, so it lies on no grid and the next one
    // begins a new grid) played at this interval: its place.
    GridStep Step(DueTime due, std::uint32_t intervalMs);
    // The latest step; Grid 0 before the first and after Restart.
    const GridStep& Current() const { return current_; }

  private:
    GridStep current_;
};

}  // namespace mt
