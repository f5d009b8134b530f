#include "midi/platform/PortNames.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/Utf16.h"

namespace mt {
namespace {

constexpr char16_t kEllipsis = u'\u2026';

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// text in at most maxUnits units, its middle replaced by an ellipsis when too long. Never
// splits a surrogate pair.
std::u16string Fit(const std::u16string& text, std::size_t maxUnits) {
    if (text.size() <= maxUnits) {
        return text;
    }
    if (maxUnits == 0) {
        return {};
    }
    const std::size_t keep = maxUnits - 1;
    std::size_t head = keep * 2 / 5;
    std::size_t tail = keep - head;
    if (head > 0 && IsHighSurrogate(text[head - 1])) {
        --head;
    }
    if (tail > 0 && IsLowSurrogate(text[text.size() - tail])) {
        --tail;
    }
    return text.substr(0, head) + kEllipsis + text.substr(text.size() - tail);
}

// base shortened so that suffix still fits behind it.
std::u16string WithSuffix(const std::u16string& base, const std::u16string& suffix,
                          std::size_t maxUnits) {
    if (suffix.size() >= maxUnits) {
        return Fit(suffix, maxUnits);
    }
    return Fit(base, maxUnits - suffix.size()) + suffix;
}

std::string BaseName(const PortNameParts& parts) {
    if (parts.client.empty()) {
        return parts.port;
    }
    if (parts.port.empty()) {
        return parts.client;
    }
    // "Midi Through:Midi Through Port-0" says the same thing twice.
    if (parts.port.compare(0, parts.client.size(), parts.client) == 0) {
        return parts.port;
    }
    return parts.client + ":" + parts.port;
}

std::mutex& OwnNameMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& OwnName() {
    static std::string name(kOwnClientName);
    return name;
}

}  // namespace

PortNameParts SplitAlsaPortName(std::string_view name) {
    // The numeric address after the last space aside, the name reads "client:port" as in JACK.
    std::string_view address;
    const std::size_t space = name.rfind(' ');
    if (space != std::string_view::npos) {
        const std::string_view last = name.substr(space + 1);
        const bool numeric = !last.empty() && last.find(':') != std::string_view::npos &&
                             std::all_of(last.begin(), last.end(),
                                         [](char c) { return c == ':' || (c >= '0' && c <= '9'); });
        if (numeric) {
            address = last;
            name = name.substr(0, space);
        }
    }
    PortNameParts parts = SplitJackPortName(name);
    parts.address = address;
    return parts;
}

PortNameParts SplitJackPortName(std::string_view name) {
    PortNameParts parts;
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) {
        parts.port = name;
    } else {
        parts.client = name.substr(0, colon);
        parts.port = name.substr(colon + 1);
    }
    return parts;
}

std::string OwnClientName() {
    const std::lock_guard lock(OwnNameMutex());
    return OwnName();
}

void SetOwnClientName(const std::string& name) {
    const std::lock_guard lock(OwnNameMutex());
    OwnName() = name;
}

std::vector<std::u16string> DeviceNames(const std::vector<PortNameParts>& ports,
                                        std::size_t maxUnits) {
    std::vector<std::u16string> bases;
    std::vector<std::u16string> names;
    for (const PortNameParts& parts : ports) {
        bases.push_back(Utf8ToUtf16(BaseName(parts)));
        names.push_back(Fit(bases.back(), maxUnits));
    }

    // Equal names first get the ALSA address, all of them, so each names its own port.
    std::map<std::u16string, int> counts;
    for (const std::u16string& name : names) {
        ++counts[name];
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (counts[names[i]] > 1 && !ports[i].address.empty()) {
            names[i] = WithSuffix(bases[i], u" " + Utf8ToUtf16(ports[i].address), maxUnits);
        }
    }

    // What is still equal is numbered in order of appearance, from the second on.
    std::map<std::u16string, int> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const int occurrence = ++seen[names[i]];
        if (occurrence == 1) {
            continue;
        }
        for (int number = occurrence;; ++number) {
            std::u16string candidate =
                WithSuffix(bases[i], u" (" + Utf8ToUtf16(std::to_string(number)) + u")", maxUnits);
            if (std::find(names.begin(), names.end(), candidate) == names.end()) {
                names[i] = std::move(candidate);
                ++seen[names[i]];
                break;
            }
        }
    }
    return names;
}

MidiOutCaps CapsShowing(const std::u16string& shownName) {
    MidiOutCaps caps;
    std::copy_n(shownName.begin(), std::min(shownName.size(), std::size(caps.szPname)),
                caps.szPname);
    return caps;
}

}  // namespace mt
