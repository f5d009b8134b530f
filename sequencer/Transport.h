#pragma once

#include <cstdint>
#include <string>

#include "sequencer/MidiSender.h"

namespace mt {

// What a shared transport (JACK's) said in one cycle of its server: whether it rolls, where it
// is, the bar, beat and tick a timebase master gives, and the server's frame clock at that cycle,
// so that a frame can be turned into the time it is due on (DueTime's clock).
struct TransportSnapshot {
    // Counts the cycles that read the transport; 0: nothing read yet.
    std::uint64_t Cycle = 0;
    bool Rolling = false;
    // Not rolling yet, about to: a start or a relocation while rolling waits for the server's
    // clients to reach the new position, which stands still meanwhile.
    bool Starting = false;
    // The transport's position (in frames) at the cycle's first frame.
    std::uint64_t Position = 0;
    // The server's frame counter at the cycle's first frame, and when that frame was on
    // DueTime's clock; FrameNs: the length of one frame as the server measures it.
    std::uint64_t CycleFrame = 0;
    DueTime CycleTime{0};
    double FrameNs = 0;
    std::uint32_t FrameRate = 0;
    // The cycle's length in frames.
    std::uint32_t PeriodFrames = 0;
    // How far behind its due time our output puts a message (its fixed latency), in frames: a
    // step due at a frame is placed this much later, as every message sent by due time is.
    std::uint64_t LatencyFrames = 0;
    // A timebase master gives bar, beat and tick (bar 1 beat 1 is the start).
    bool HasBbt = false;
    std::int32_t Bar = 1;
    std::int32_t Beat = 1;
    std::int32_t Tick = 0;
    double BarStartTick = 0;
    float BeatsPerBar = 4;
    float BeatType = 4;
    double TicksPerBeat = 1920;
    double BeatsPerMinute = 120;

    // When frame (of the server's counter) is due, on this cycle's measure of the clock.
    DueTime TimeOfFrame(double frame) const {
        return CycleTime + DueTime(static_cast<std::int64_t>(
                               (frame - static_cast<double>(CycleFrame)) * FrameNs));
    }
};

// The tempo and measure a timebase master of ours gives the other programs.
struct TimebaseTempo {
    double BeatsPerMinute = 120;
    std::int32_t BeatsPerBar = 4;
};

// A transport shared with other programs, and our part as its timebase master. The calls are for
// one thread (the GUI's); what the server's thread reads is handed over without a lock.
class Transport {
  public:
    // What becoming the master came to.
    enum class MasterResult { Master, OtherIsMaster, Failed };

    virtual ~Transport() = default;

    // Follows the transport from now on (on) or no more: the server's cycle reads it only while
    // someone follows or leads it. Opens the connection to the server that it needs; false, with
    // Reason(), when there is no server.
    virtual bool Watch(bool on) = 0;
    // The latest cycle's reading; false while there is none (not watching, no server yet).
    virtual bool Read(TransportSnapshot& snapshot) = 0;
    // While watched: the server that was read has gone (stopped or not answering), until one
    // answers again. Default: never.
    virtual bool Lost() const { return false; }
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void Locate(std::uint64_t frame) = 0;

    // Becomes the timebase master: only when no other program is (takeOver false), or in its
    // place (takeOver true). Opens the connection to the server it needs.
    virtual MasterResult BecomeMaster(bool takeOver) = 0;
    virtual void ReleaseMaster() = 0;
    // False once another program took the master's place, or the server went.
    virtual bool IsMaster() const = 0;
    // What we give as master from the next cycle on.
    virtual void SetTempo(const TimebaseTempo& tempo) = 0;

    // Why the last Watch or BecomeMaster failed.
    virtual std::string Reason() const = 0;
};

}  // namespace mt
