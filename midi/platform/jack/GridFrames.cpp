#include "midi/platform/jack/GridFrames.h"

namespace mt {

std::uint64_t FramesIn(std::chrono::nanoseconds span, std::uint32_t sampleRate) {
    constexpr std::int64_t kNsPerSecond = 1'000'000'000;
    const std::int64_t ns = span.count() > 0 ? span.count() : 0;
    const auto seconds = static_cast<std::uint64_t>(ns / kNsPerSecond);
    const auto rest = static_cast<std::uint64_t>(ns % kNsPerSecond);
    // rest x rate stays below 2^64 for any rate JACK runs at.
    return seconds * sampleRate + (rest * sampleRate + kNsPerSecond / 2) / kNsPerSecond;
}

GridFrames::Line& GridFrames::LineOf(const GridPosition& at, std::uint32_t startMapped) {
    for (Line& line : lines_) {
        if (line.grid == at.Grid) {
            return line;
        }
    }
    Line& line = lines_[next_];
    next_ = (next_ + 1) % lines_.size();
    line.grid = at.Grid;
    line.onServerClock = at.StartFrame.has_value();
    line.startFrame = line.onServerClock ? static_cast<std::uint32_t>(*at.StartFrame) : startMapped;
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
