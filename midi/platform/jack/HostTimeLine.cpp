#include "midi/platform/jack/HostTimeLine.h"

namespace mt {

std::int64_t HostTimeLine::Extend(std::uint32_t frame) const {
    // A difference modulo 2^32, read as signed, is right across the wrap.
    return lastExtended_ + static_cast<std::int32_t>(frame - lastFrame_);
}

void HostTimeLine::Add(std::uint32_t frame, std::int64_t hostNs) {
    const std::int64_t extended = count_ == 0 ? 0 : Extend(frame);
    lastFrame_ = frame;
    lastExtended_ = extended;
    frames_[next_] = extended;
    hosts_[next_] = hostNs;
    next_ = (next_ + 1) % kPoints;
    if (count_ < kPoints) {
        ++count_;
    }
    // Least squares around the newest point, so that the sums stay small and exact in doubles.
    double sx = 0;
    double sy = 0;
    double sxx = 0;
    double sxy = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const auto x = static_cast<double>(frames_[i] - extended);
        const auto y = static_cast<double>(hosts_[i] - hostNs);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const auto n = static_cast<double>(count_);
    const double det = n * sxx - sx * sx;
    if (count_ < 2 || det <= 0) {
        slope_ = 0;
        hostAtLast_ = static_cast<double>(hostNs);
        return;
    }
    slope_ = (n * sxy - sx * sy) / det;
    hostAtLast_ = static_cast<double>(hostNs) + (sy - slope_ * sx) / n;
}

bool HostTimeLine::HostAt(std::uint32_t frame, std::int64_t& hostNs, double& nsPerFrame) const {
    if (count_ < 2 || slope_ <= 0) {
        return false;
    }
    const auto since = static_cast<double>(Extend(frame) - lastExtended_);
    hostNs = static_cast<std::int64_t>(hostAtLast_ + slope_ * since);
    nsPerFrame = slope_;
    return true;
}

}  // namespace mt
