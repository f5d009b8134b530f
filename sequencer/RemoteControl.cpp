/*
 * Turns a pressed MIDI pad or controller into a binding, recognises later presses of it, and
 * converts it to and from setting text. The binding keeps the whole status byte, so one comparison
 * covers both kind and channel. The double-press detection for Stop is independent of the
 * bindings.
 */
#include "sequencer/RemoteControl.h"

#include <cstdio>

namespace mt {
namespace {

bool IsNoteOn(std::uint8_t status) {
    return (status & 0xF0) == 0x90;
}
bool IsControlChange(std::uint8_t status) {
    return (status & 0xF0) == 0xB0;
}

}  // namespace

std::optional<RemoteBinding> RemoteBinding::LearnFrom(const MidiInputMessage& message) {
    if ((IsNoteOn(message.Status) || IsControlChange(message.Status)) && message.Data2 > 0) {
        return RemoteBinding{message.Status, message.Data1};
    }
    return std::nullopt;
}

bool RemoteBinding::PressedBy(const MidiInputMessage& message) const {
    // Status 0 marks an empty binding, which no message can press.
    return Status != 0 && message.Status == Status && message.Data1 == Number && message.Data2 > 0;
}

std::string RemoteBinding::ToSetting() const {
    const char* kind = IsNoteOn(Status) ? "Note" : "CC";
    return std::string(kind) + " " + std::to_string((Status & 0x0F) + 1) + " " +
           std::to_string(Number);
}

std::optional<RemoteBinding> RemoteBinding::FromSetting(const std::string& text) {
    char kind[8] = {};
    int channel = 0;
    int number = 0;
    char rest = 0;
    // The trailing %c makes the count 4 when non-blank text follows the number, so "CC 1 20 x" is
    // refused; %7s leaves room for the terminator in kind.
    if (std::sscanf(text.c_str(), "%7s %d %d %c", kind, &channel, &number, &rest) != 3 ||
        channel < 1 || channel > 16 || number < 0 || number > 127) {
        return std::nullopt;
    }
    const std::string name = kind;
    if (name != "Note" && name != "CC") {
        return std::nullopt;
    }
    // "Note 10 36" gives 0x90 | 9 = 0x99.
    const int status = (name == "Note" ? 0x90 : 0xB0) | (channel - 1);
    return RemoteBinding{static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(number)};
}

std::string RemoteBinding::Describe() const {
    return std::string(IsNoteOn(Status) ? "Note " : "CC ") + std::to_string(Number) + ", channel " +
           std::to_string((Status & 0x0F) + 1);
}

bool StopPanic::Press(std::int64_t nowMs) {
    // Presses at 0, 400 and 600 ms give false, true, false, as the panic clears last_; a time
    // before last_ starts a new pair.
    if (last_ && nowMs - *last_ <= kWithinMs && nowMs >= *last_) {
        last_.reset();
        return true;
    }
    last_ = nowMs;
    return false;
}

}  // namespace mt
