#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "sequencer/MidiSender.h"

namespace mt {

// The frames of a sample rate in a span of time, to the nearest frame, in integers: no
// floating point and no overflow for any span below a few hundred years.
std::uint64_t FramesIn(std::chrono::nanoseconds span, std::uint32_t sampleRate);

// Where the messages of played sequences lie on the server's frame clock (JACK counts frames
// modulo 2^32, and so does this). Each grid (GridPosition) gets a line: its step 0 on one frame,
// every message FramesIn(offset) after that, so that the sequence keeps the audio clock's spacing
// to the frame however the server's cycles come. Step 0's frame is the grid's StartFrame where
// the sender laid the grid on the server's clock; for a grid that follows another (a tempo
// change), the frame the other's line gives its start time, so that the sequence keeps one line
// from Play to Stop; otherwise the frame the grid's start time maps to on the server's clock when
// the grid is first met.
//
// Mapping a time to a frame (the caller's part: counted from the frame of the cycle in progress)
// is only as exact as a wake-up; frames counted on the line are exact. Yet the frames and the
// system's clock drift apart: a cycle that the server starts too late (an overrun) is not made
// up, so its frames fall behind the clock, and a sound card's crystal runs its own rate. A line
// laid from a time is therefore laid
// anew, through the message's own mapped frame, when it would put a message more than
// earlyFrames before the frame its due time maps to (it could arrive late: the latency is all
// there is to spend) or more than lateFrames after it (every message sent off the grid, a
// click's Note Off, would wait behind it). A line laid on the server's clock is kept.
//
// For the sending thread; no allocation.
class GridFrames {
  public:
    GridFrames(std::uint32_t sampleRate, std::uint32_t earlyFrames, std::uint32_t lateFrames)
        : sampleRate_(sampleRate), earlyFrames_(earlyFrames), lateFrames_(lateFrames) {}

    // The frame of a message at `at` (on a grid). startMapped: the frame the grid's start time
    // maps to (used when the grid is met the first time); dueMapped: the frame the message's due
    // time maps to.
    std::uint32_t FrameOf(const GridPosition& at, std::uint32_t startMapped,
                          std::uint32_t dueMapped);
    // How many times a line was laid anew since construction.
    std::uint64_t Relaid() const { return relaid_; }

  private:
    struct Line {
        std::uint64_t grid = 0;
        // Step 0's frame, and its time (the grid's start).
        std::uint32_t startFrame = 0;
        DueTime startTime{0};
        bool onServerClock = false;
    };
    Line* Find(std::uint64_t grid);
    Line& LineOf(const GridPosition& at, std::uint32_t startMapped);

    std::uint32_t sampleRate_;
    std::uint32_t earlyFrames_;
    std::uint32_t lateFrames_;
    // The latest grids: a message of the grid before may still come (a pulse owed at a tempo
    // change). The oldest makes room.
    std::array<Line, 4> lines_{};
    std::size_t next_ = 0;
    std::uint64_t relaid_ = 0;
};

}  // namespace mt
