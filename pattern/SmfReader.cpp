#include "pattern/SmfReader.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "pattern/PatternFormatError.h"

namespace mt {
namespace {

constexpr std::uint16_t kSmpteDivisionBit = 0x8000;

std::string Hex(std::uint8_t byte) {
    const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[byte >> 4] + digits[byte & 0x0F];
}

// Reads forward through a byte range; running out throws the reason it was made with, so every
// read is checked against what is really there.
class Cursor {
  public:
    Cursor(std::span<const std::uint8_t> bytes, std::string shortReason)
        : bytes_(bytes), shortReason_(std::move(shortReason)) {}

    std::size_t Left() const { return bytes_.size() - at_; }
    bool AtEnd() const { return at_ == bytes_.size(); }

    std::uint8_t Peek() const {
        Need(1);
        return bytes_[at_];
    }
    std::uint8_t Byte() {
        Need(1);
        return bytes_[at_++];
    }
    std::uint16_t Be16() {
        const std::uint16_t high = Byte();
        return static_cast<std::uint16_t>(high << 8 | Byte());
    }
    std::uint32_t Be32() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = value << 8 | Byte();
        }
        return value;
    }
    std::span<const std::uint8_t> Take(std::size_t count) {
        Need(count);
        auto taken = bytes_.subspan(at_, count);
        at_ += count;
        return taken;
    }
    // A variable-length quantity: at most four bytes, seven bits each, as the file format allows.
    std::uint32_t Vlq() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t byte = Byte();
            value = value << 7 | (byte & 0x7F);
            if ((byte & 0x80) == 0) {
                return value;
            }
        }
        throw PatternFormatError("a track holds a number longer than four bytes");
    }

  private:
    void Need(std::size_t count) const {
        if (Left() < count) {
            throw PatternFormatError(shortReason_);
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
    std::string shortReason_;
};

int DataBytesOf(std::uint8_t status) {
    const std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

std::uint8_t DataByte(Cursor& track) {
    const std::uint8_t byte = track.Byte();
    if (byte & 0x80) {
        throw PatternFormatError("a track holds a damaged event (a data byte above 127)");
    }
    return byte;
}

// One track chunk's events, appended to `events`; returns the tick at which the track ends.
std::uint64_t ReadTrack(std::span<const std::uint8_t> chunk, std::uint32_t track,
                        std::vector<SmfEvent>& events) {
    Cursor in(chunk, "a track's events run past the end of the track");
    std::uint64_t tick = 0;
    std::uint8_t runningStatus = 0;
    while (!in.AtEnd()) {
        tick += in.Vlq();
        SmfEvent event;
        event.Tick = tick;
        event.Track = track;
        std::uint8_t status = in.Peek();
        if (status & 0x80) {
            in.Byte();
        } else if (runningStatus != 0) {
            status = runningStatus;
        } else {
            throw PatternFormatError("a track starts with data bytes but no status");
        }
        event.Status = status;
        if (status == 0xFF) {
            event.MetaType = DataByte(in);
            event.Payload = in.Take(in.Vlq());
            events.push_back(event);
            if (event.MetaType == 0x2F) {
                // Whatever follows the End of Track is not part of the track.
                break;
            }
        } else if (status == 0xF0 || status == 0xF7) {
            event.Payload = in.Take(in.Vlq());
            events.push_back(event);
        } else if (status >= 0xF0) {
            throw PatternFormatError(
                "a track holds an event that does not belong in a MIDI file "
                "(status " +
                Hex(status) + ")");
        } else {
            runningStatus = status;
            event.Data1 = DataByte(in);
            if (DataBytesOf(status) == 2) {
                event.Data2 = DataByte(in);
            }
            events.push_back(event);
        }
    }
    return tick;
}

}  // namespace

SmfFile ReadSmf(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kHeaderId[] = {'M', 'T', 'h', 'd'};
    if (bytes.size() < 4 ||
        !std::equal(std::begin(kHeaderId), std::end(kHeaderId), bytes.begin())) {
        throw PatternFormatError("it is not a MIDI file");
    }
    Cursor file(bytes.subspan(4), "it is cut short (it ends inside its header)");
    const std::uint32_t headerLength = file.Be32();
    if (headerLength < 6) {
        throw PatternFormatError("its header is damaged (" + std::to_string(headerLength) +
                                 " bytes long, at least 6 expected)");
    }
    if (headerLength > file.Left()) {
        throw PatternFormatError("it is cut short (it ends inside its header)");
    }
    Cursor header(file.Take(headerLength), "");

    SmfFile smf;
    smf.Format = header.Be16();
    const std::uint16_t trackCount = header.Be16();
    smf.Division = header.Be16();
    if (smf.Format == 2) {
        throw PatternFormatError(
            "it holds independent sequences (MIDI file format 2), not one piece to open");
    }
    if (smf.Format > 2) {
        throw PatternFormatError("its MIDI file format " + std::to_string(smf.Format) +
                                 " is unknown");
    }
    if (smf.Division & kSmpteDivisionBit) {
        throw PatternFormatError(
            "it counts time in SMPTE frames, not in beats, so its notes cannot be placed on steps");
    }
    if (smf.Division == 0) {
        throw PatternFormatError("its time division is 0 ticks per quarter note");
    }

    // Chunks of other types may stand between the tracks; a reader skips them.
    while (smf.TrackCount < trackCount) {
        if (file.AtEnd()) {
            throw PatternFormatError("it is cut short (it holds " + std::to_string(smf.TrackCount) +
                                     " of " + std::to_string(trackCount) + " announced tracks)");
        }
        Cursor chunkHeader(file.Take(std::min<std::size_t>(8, file.Left())),
                           "it is cut short (it ends inside a chunk header)");
        const auto type = chunkHeader.Take(4);
        const std::uint32_t length = chunkHeader.Be32();
        if (length > file.Left()) {
            throw PatternFormatError("a chunk claims " + std::to_string(length) +
                                     " bytes but only " + std::to_string(file.Left()) +
                                     " are left in the file");
        }
        const auto chunk = file.Take(length);
        static constexpr std::uint8_t kTrackId[] = {'M', 'T', 'r', 'k'};
        if (std::equal(std::begin(kTrackId), std::end(kTrackId), type.begin())) {
            smf.EndTick = std::max(smf.EndTick, ReadTrack(chunk, smf.TrackCount, smf.Events));
            ++smf.TrackCount;
        }
    }
    // Tracks were appended one after the other, so a stable sort by tick keeps the track order
    // and each track's own order among events at one tick.
    std::stable_sort(smf.Events.begin(), smf.Events.end(),
                     [](const SmfEvent& a, const SmfEvent& b) { return a.Tick < b.Tick; });
    return smf;
}

}  // namespace mt
