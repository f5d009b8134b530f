#include "midi/platform/jack/GridFrames.h"

#include <optional>

namespace mt {

std::uint64_t FramesIn(std::chrono::nanoseconds span, std::uint32_t sampleRate) {
    constexpr std::int64_t kNsPerSecond = 1'000'000'000;
    const std::int64_t ns = span.count() > 0 ? span.count() : 0;
    const auto seconds = static_cast<std::uint64_t>(ns / kNsPerSecond);
    const auto rest = static_cast<std::uint64_t>(ns % kNsPerSecond);
    // rest x rate stays below 2^64 for any rate JACK runs at.
    return seconds * sampleRate + (rest * sampleRate + kNsPerSecond / 2) / kNsPerSecond;
}

GridFrames::Line* GridFrames::Find(std::uint64_t grid) {
    for (Line& line : lines_) {
        if (grid != 0 && line.grid == grid) {
            return &line;
        }
    }
    return nullptr;
}

GridFrames::Line& GridFrames::LineOf(const GridPosition& at, std::uint32_t startMapped) {
    if (Line* line = Find(at.Grid)) {
        return *line;
    }
    // The line this grid goes on from, read before its place may be the one that makes room.
    std::optional<std::uint32_t> followed;
    if (const Line* before = Find(at.Follows); before != nullptr && at.Start >= before->startTime) {
        followed = before->startFrame +
                   static_cast<std::uint32_t>(FramesIn(at.Start - before->startTime, sampleRate_));
    }
    Line& line = lines_[next_];
    next_ = (next_ + 1) % lines_.size();
    line.grid = at.Grid;
    line.startTime = at.Start;
    line.onServerClock = at.StartFrame.has_value();
    if (line.onServerClock) {
        line.startFrame = static_cast<std::uint32_t>(*at.StartFrame);
    } else {
        line.startFrame = followed.value_or(startMapped);
    }
    return line;
}

std::uint32_t GridFrames::FrameOf(const GridPosition& at, std::uint32_t startMapped,
                                  std::uint32_t dueMapped) {
    Line& line = LineOf(at, startMapped);
    const auto offset = static_cast<std::uint32_t>(FramesIn(at.Offset, sampleRate_));
    const std::uint32_t frame = line.startFrame + offset;
    if (line.onServerClock) {
        return frame;
    }
    // Modulo 2^32: the difference read as signed.
    const auto apart = static_cast<std::int32_t>(frame - dueMapped);
    if (apart < -static_cast<std::int64_t>(earlyFrames_) ||
        apart > static_cast<std::int64_t>(lateFrames_)) {
        line.startFrame = dueMapped - offset;
        ++relaid_;
        return dueMapped;
    }
    return frame;
}

}  // namespace mt
