#pragma once

#include <cstdint>

namespace mt {

// Bytes of a short message by its status; 0 for what is no complete short message (running
// status, system exclusive, undefined system common).
inline int ShortMessageLength(std::uint8_t status) {
    if (status < 0x80) {
        return 0;
    }
    if (status < 0xF0) {
        return (status & 0xE0) == 0xC0 ? 2 : 3;  // program change and channel pressure: 2
    }
    switch (status) {
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        case 0xF6:
            return 1;
        default:
            return status >= 0xF8 ? 1 : 0;
    }
}

// The packed message (status in bits 0-7, data 1 in 8-15, data 2 in 16-23) as the bytes that go
// on the wire; returns their number, 0 when the message is malformed: no complete short message,
// or a data byte with its top bit set, which would read as a status byte on the wire.
inline int ShortMessageBytes(std::uint32_t message, std::uint8_t (&bytes)[3]) {
    bytes[0] = static_cast<std::uint8_t>(message & 0xFF);
    bytes[1] = static_cast<std::uint8_t>((message >> 8) & 0xFF);
    bytes[2] = static_cast<std::uint8_t>((message >> 16) & 0xFF);
    const int length = ShortMessageLength(bytes[0]);
    if (length == 0 || (length > 1 && bytes[1] > 0x7F) || (length > 2 && bytes[2] > 0x7F)) {
        return 0;
    }
    return length;
}

}  // namespace mt
