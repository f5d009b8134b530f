#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace mt::test {

using Bytes = std::vector<std::uint8_t>;

// Pieces of a Standard MIDI File, put together by hand so that a test says every byte it means.
inline Bytes SmfHeader(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
    return {'M',
            'T',
            'h',
            'd',
            0,
            0,
            0,
            6,
            static_cast<std::uint8_t>(format >> 8),
            static_cast<std::uint8_t>(format),
            static_cast<std::uint8_t>(tracks >> 8),
            static_cast<std::uint8_t>(tracks),
            static_cast<std::uint8_t>(division >> 8),
            static_cast<std::uint8_t>(division)};
}

// A track chunk around `events` (delta times included), with the length it really has.
inline Bytes SmfTrack(const Bytes& events) {
    const auto size = static_cast<std::uint32_t>(events.size());
    Bytes track = {'M',
                   'T',
                   'r',
                   'k',
                   static_cast<std::uint8_t>(size >> 24),
                   static_cast<std::uint8_t>(size >> 16),
                   static_cast<std::uint8_t>(size >> 8),
                   static_cast<std::uint8_t>(size)};
    track.insert(track.end(), events.begin(), events.end());
    return track;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace mt::test
