#include "settings/RegFile.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/Utf16.h"

namespace mt {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Where an export wraps long hex data onto a continuation line.
constexpr std::size_t kHexLineWidth = 77;

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    return s;
}

bool StartsWithFolded(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && FoldName(s.substr(0, prefix.size())) == FoldName(prefix);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// 1 to 8 hex digits, nothing else.
std::optional<std::uint32_t> ParseHex32(std::string_view s) {
    if (s.empty() || s.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : s) {
        int digit = HexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

bool IsStorableText(std::string_view s) {
    return IsStorableValueName(s) && StrictUtf8ToUtf16(s).has_value();
}

// A REG_SZ as a quoted string when its data is exactly UTF-16 text plus one terminating NUL and
// holds nothing a line of the file cannot carry; nullopt means "write it as hex".
std::optional<std::string> TextOfString(const std::vector<std::uint8_t>& data) {
    if (data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 1] != 0 ||
        data[data.size() - 2] != 0) {
        return std::nullopt;
    }
    std::u16string units(data.size() / 2 - 1, u'\0');
    for (std::size_t k = 0; k < units.size(); ++k) {
        units[k] = static_cast<char16_t>(data[2 * k] | (data[2 * k + 1] << 8));
        if (units[k] == 0 || units[k] == '\r' || units[k] == '\n') {
            return std::nullopt;
        }
    }
    return StrictUtf16ToUtf8(units);
}

std::vector<std::uint8_t> StringData(std::string_view text) {
    // Checked by IsStorableText already, so nothing is replaced.
    const std::u16string units = Utf8ToUtf16(text);
    std::vector<std::uint8_t> data;
    data.reserve(units.size() * 2 + 2);
    for (char16_t u : units) {
        data.push_back(static_cast<std::uint8_t>(u & 0xFF));
        data.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

// Reads a quoted string at the start of s (which begins with '"'); \\ and \" are escapes, any
// other backslash stands for itself. On success s is left after the closing quote.
std::optional<std::string> TakeQuoted(std::string_view& s) {
    std::string out;
    std::size_t i = 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            s.remove_prefix(i + 1);
            return out;
        }
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out.push_back(s[i + 1]);
            i += 2;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return std::nullopt;
}

std::string Quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view s) {
    std::vector<std::uint8_t> bytes;
    s = TrimLeft(TrimRight(s));
    if (s.empty()) {
        return bytes;
    }
    while (true) {
        std::size_t comma = s.find(',');
        std::string_view token = TrimLeft(TrimRight(s.substr(0, comma)));
        if (token.empty() || token.size() > 2) {
            return std::nullopt;
        }
        auto value = ParseHex32(token);
        if (!value) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(*value));
        if (comma == std::string_view::npos) {
            return bytes;
        }
        s.remove_prefix(comma + 1);
    }
}

class Parser {
  public:
    Parser(std::string_view text, RegistryRoot root) : rootName_(RegistryRootName(root)) {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) {
                end = text.size();
            }
            lines_.push_back(TrimRight(text.substr(start, end - start)));
            start = end + 1;
        }
    }

    std::optional<RegistryTree> Run() {
        if (lines_.empty() || lines_[0] != kRegFileHeader) {
            return std::nullopt;
        }
        for (next_ = 1; next_ < lines_.size();) {
            std::string_view line = TrimLeft(lines_[next_++]);
            if (line.empty() || line.front() == ';') {
                continue;
            }
            bool ok = line.front() == '[' ? Section(line) : Value(line);
            if (!ok) {
                return std::nullopt;
            }
        }
        return std::move(tree_);
    }

  private:
    bool Section(std::string_view line) {
        if (line.size() < 2 || line.back() != ']') {
            return false;
        }
        std::string_view inner = line.substr(1, line.size() - 2);
        std::size_t slash = inner.find('\\');
        std::string_view root = inner.substr(0, slash);
        if (FoldName(root) != FoldName(rootName_)) {
            return false;
        }
        std::string_view rest =
            slash == std::string_view::npos ? std::string_view() : inner.substr(slash);
        while (!rest.empty() && rest.front() == '\\') {
            rest.remove_prefix(1);
        }
        auto levels = SplitKeyPath(rest);
        if (!levels) {
            return false;
        }
        for (const std::string& level : *levels) {
            if (!IsStorableKeyName(level) || !IsStorableText(level)) {
                return false;
            }
        }
        tree_.CreateKey(*levels);
        current_ = std::move(*levels);
        inSection_ = true;
        return true;
    }

    bool Value(std::string_view line) {
        if (!inSection_) {
            return false;
        }
        RegistryValue value;
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (line.front() == '"') {
            auto name = TakeQuoted(line);
            if (!name || !IsStorableText(*name)) {
                return false;
            }
            value.Name = std::move(*name);
        } else {
            return false;
        }
        line = TrimLeft(line);
        if (line.empty() || line.front() != '=') {
            return false;
        }
        line = TrimLeft(line.substr(1));
        if (!line.empty() && line.front() == '"') {
            auto text = TakeQuoted(line);
            if (!text || !TrimLeft(line).empty() || !IsStorableText(*text)) {
                return false;
            }
            value.Type = kRegSz;
            value.Data = StringData(*text);
        } else if (StartsWithFolded(line, "dword:")) {
            // Always eight digits, as exported: fewer would let a cut-off line pass for a value.
            auto number = line.size() == 14 ? ParseHex32(line.substr(6)) : std::nullopt;
            if (!number) {
                return false;
            }
            value.Type = kRegDword;
            for (int shift = 0; shift < 32; shift += 8) {
                value.Data.push_back(static_cast<std::uint8_t>(*number >> shift));
            }
        } else if (StartsWithFolded(line, "hex")) {
            line.remove_prefix(3);
            value.Type = kRegBinary;
            if (!line.empty() && line.front() == '(') {
                std::size_t close = line.find(')');
                if (close == std::string_view::npos) {
                    return false;
                }
                auto type = ParseHex32(line.substr(1, close - 1));
                if (!type) {
                    return false;
                }
                value.Type = *type;
                line.remove_prefix(close + 1);
            }
            if (line.empty() || line.front() != ':') {
                return false;
            }
            line.remove_prefix(1);
            std::string bytes;
            while (!line.empty() && line.back() == '\\') {
                line.remove_suffix(1);
                bytes.append(line);
                if (next_ >= lines_.size()) {
                    return false;
                }
                line = TrimLeft(lines_[next_++]);
            }
            bytes.append(line);
            auto data = ParseHexBytes(bytes);
            if (!data) {
                return false;
            }
            value.Data = std::move(*data);
        } else {
            return false;
        }
        tree_.SetValue(current_, std::move(value));
        return true;
    }

    std::string_view rootName_;
    std::vector<std::string_view> lines_;
    std::size_t next_ = 0;
    RegistryTree tree_;
    RegistryTree::KeyPath current_;
    bool inSection_ = false;
};

void AppendHex(std::string& out, const RegistryValue& value, std::size_t lineStart) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t k = 0; k < value.Data.size(); ++k) {
        std::uint8_t b = value.Data[k];
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0xF]);
        if (k + 1 < value.Data.size()) {
            out.push_back(',');
            if (out.size() - lineStart >= kHexLineWidth) {
                out.append("\\");
                out.append(kLineEnd);
                lineStart = out.size();
                out.append("  ");
            }
        }
    }
}

void AppendValue(std::string& out, const RegistryValue& value) {
    std::size_t lineStart = out.size();
    out.append(value.Name.empty() ? std::string("@") : Quoted(value.Name));
    out.push_back('=');
    std::optional<std::string> text;
    if (value.Type == kRegSz) {
        text = TextOfString(value.Data);
    }
    if (value.Type == kRegDword && value.Data.size() == 4) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::uint32_t number = static_cast<std::uint32_t>(value.Data[0]) |
                               static_cast<std::uint32_t>(value.Data[1]) << 8 |
                               static_cast<std::uint32_t>(value.Data[2]) << 16 |
                               static_cast<std::uint32_t>(value.Data[3]) << 24;
        out.append("dword:");
        for (int shift = 28; shift >= 0; shift -= 4) {
            out.push_back(kDigits[(number >> shift) & 0xF]);
        }
    } else if (text) {
        out.append(Quoted(*text));
    } else {
        if (value.Type == kRegBinary) {
            out.append("hex:");
        } else {
            static constexpr char kDigits[] = "0123456789abcdef";
            std::string type;
            std::uint32_t t = value.Type;
            do {
                type.insert(type.begin(), kDigits[t & 0xF]);
                t >>= 4;
            } while (t != 0);
            out.append("hex(").append(type).append("):");
        }
        AppendHex(out, value, lineStart);
    }
    out.append(kLineEnd);
}

}  // namespace

std::optional<RegistryTree> ParseRegFile(std::string_view text, RegistryRoot root) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom) {
        text.remove_prefix(kBom.size());
    }
    return Parser(text, root).Run();
}

std::string FormatRegFile(const RegistryTree& tree, RegistryRoot root) {
    std::string out(kRegFileHeader);
    out.append(kLineEnd).append(kLineEnd);
    for (const auto& [folded, key] : tree.Keys()) {
        if (key.Path.empty() && key.Values.empty()) {
            continue;
        }
        out.push_back('[');
        out.append(RegistryRootName(root));
        for (const std::string& level : key.Path) {
            out.push_back('\\');
            out.append(level);
        }
        out.push_back(']');
        out.append(kLineEnd);
        for (const auto& [name, value] : key.Values) {
            AppendValue(out, value);
        }
        out.append(kLineEnd);
    }
    return out;
}

}  // namespace mt
