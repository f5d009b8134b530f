/*
 * Turns the text of a registry export into a RegistryTree and a tree back into such text.
 * ParseRegFile picks the encoding from the first bytes or the first line, brings the text to UTF-8
 * where needed and hands it to a Parser together with the one header it must start with. The
 * parser goes through the lines once: a key line selects the current key, the value lines after it
 * are stored there, and the first bad line ends the run without a tree. FormatRegFile goes the
 * other way, choosing a readable form for a value where the data allows it and hex otherwise.
 */
#include "settings/RegFile.h"

#include <cstdint>
#include <vector>

#include "base/Utf16.h"
#include "base/Windows1252.h"

namespace mt {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Where an export wraps long hex data onto a continuation line.
constexpr std::size_t kHexLineWidth = 77;
// The digits of a dword as an export writes it.
constexpr std::size_t kDwordDigits = 8;
constexpr char kHexDigits[] = "0123456789abcdef";

// Dropping '\r' here is what makes CRLF files work, since NextLine splits at '\n' alone.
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

// The size test comes first so that a short s is refused instead of being compared with a cut
// prefix.
bool StartsWithFolded(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && FoldName(s.substr(0, prefix.size())) == FoldName(prefix);
}

// Returns -1 for anything but a hex digit, so that a failure differs from the digit 0.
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
    // Eight digits fill 32 bits exactly, so this limit also keeps the sum below from overflowing.
    // "1F" gives 1 * 16 + 15 = 31.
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

// Low byte first, whatever the machine's own byte order: 0x20AC is stored as AC 20.
void AppendUnitLe(std::vector<std::uint8_t>& data, char16_t unit) {
    data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    data.push_back(static_cast<std::uint8_t>(unit >> 8));
}

// A REG_SZ as a quoted string when its data is exactly UTF-16 text plus one terminating NUL and
// holds nothing a line of the file cannot carry; nullopt means "write it as hex".
std::optional<std::string> TextOfString(const std::vector<std::uint8_t>& data) {
    // The size test must stay in front, because the two index expressions need at least two bytes.
    if (data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 1] != 0 ||
        data[data.size() - 2] != 0) {
        return std::nullopt;
    }
    std::u16string units;
    units.reserve(data.size() / 2 - 1);
    // Stops before the closing NUL: with 6 bytes of data, k takes the values 0 and 2 and the last
    // pair is left out.
    for (std::size_t k = 0; k + 2 < data.size(); k += 2) {
        units.push_back(static_cast<char16_t>(data[k] | (data[k + 1] << 8)));
    }
    // A lone surrogate makes the strict conversion fail, which sends the value to the hex form
    // with its bytes unchanged.
    std::optional<std::string> text = StrictUtf16ToUtf8(units);
    if (!text || !IsStorableText(*text)) {
        return std::nullopt;
    }
    return text;
}

// text has passed IsStorableText, so the conversion replaces nothing.
std::vector<std::uint8_t> StringData(std::string_view text) {
    std::vector<std::uint8_t> data;
    // An upper bound: UTF-16 never needs more units than UTF-8 needs bytes, and 2 bytes are added
    // for the NUL.
    data.reserve(text.size() * 2 + 2);
    for (char16_t unit : Utf8ToUtf16(text)) {
        AppendUnitLe(data, unit);
    }
    AppendUnitLe(data, 0);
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
        // Both characters are consumed at once, so the quote in \" cannot end the string. In
        // "C:\new" the backslash is followed by 'n' and is kept as it is.
        if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out.push_back(s[i + 1]);
            i += 2;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    // No closing quote was found; s has not been moved.
    return std::nullopt;
}

// Escapes the same two characters that TakeQuoted unescapes, so a\b is written as "a\\b" and read
// back as a\b.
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

// Empty text is a value without data, so "hex:" is valid. Once there is text, each comma needs a
// byte on both sides: "01,,02" and "01," are refused because one token is empty.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view s) {
    std::vector<std::uint8_t> bytes;
    s = TrimLeft(TrimRight(s));
    if (s.empty()) {
        return bytes;
    }
    while (true) {
        std::size_t comma = s.find(',');
        std::string_view token = TrimLeft(TrimRight(s.substr(0, comma)));
        // At most two digits, so the cast to a byte below loses nothing.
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

// The types whose data is text, which the 8-bit export writes in 8-bit characters.
bool IsTextType(std::uint32_t type) {
    constexpr std::uint32_t kRegMultiSz = 7;
    return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// Each byte becomes one UTF-16 unit, so the data doubles in size: the euro sign, 80, becomes AC
// 20, and a closing 00 becomes 00 00.
std::vector<std::uint8_t> WidenWindows1252(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> data;
    data.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        AppendUnitLe(data, Windows1252ToUtf16(byte));
    }
    return data;
}

// One pass over the text, line by line; nothing but the tree grows with the file.
class Parser {
  public:
    // Keeps only a view of text, so the caller's string must outlive the parser.
    Parser(std::string_view text, RegistryRoot root, bool eightBit)
        : text_(text), rootName_(RegistryRootName(root)), eightBit_(eightBit) {}

    // Good for one call, since it moves the tree out and leaves the position at the end. The
    // header must match exactly, including case, apart from trailing blanks.
    std::optional<RegistryTree> Run(std::string_view header, std::string* why) {
        std::string_view line;
        bool ended = false;
        if (!NextLine(line, ended) || line != header) {
            return Refuse(why, "it does not start with the line \"" + std::string(header) + "\"");
        }
        while (NextLine(line, ended)) {
            line = TrimLeft(line);
            if (line.empty() || line.front() == ';') {
                continue;
            }
            // Value also gets ended, because it has to judge whether a last line could have been
            // cut short.
            bool ok = line.front() == '[' ? Section(line) : Value(line, ended);
            if (!ok) {
                // The number is that of the last line read, counting the header as 1; for
                // continued hex data this can be later than the line where the value began.
                return Refuse(why, "line " + std::to_string(lineNumber_) + ": " + error_);
            }
        }
        // Without the move the whole tree would be copied, as a member is not moved implicitly on
        // return.
        return std::move(tree_);
    }

  private:
    static std::optional<RegistryTree> Refuse(std::string* why, std::string reason) {
        if (why != nullptr) {
            *why = std::move(reason);
        }
        return std::nullopt;
    }

    // The next line without its line end and trailing blanks; ended tells whether a line break
    // followed it. False past the end of the text.
    bool NextLine(std::string_view& line, bool& ended) {
        // Equality is still a line: text that ends in '\n' yields one last empty line, with ended
        // false. The step to end + 1 then puts next_ past the size and stops the loop.
        if (next_ > text_.size()) {
            return false;
        }
        std::size_t end = text_.find('\n', next_);
        ended = end != std::string_view::npos;
        if (!ended) {
            end = text_.size();
        }
        line = TrimRight(text_.substr(next_, end - next_));
        next_ = end + 1;
        ++lineNumber_;
        return true;
    }

    // Returns false so that a caller can record the reason and leave in one statement; Run adds
    // the line number.
    bool Fail(std::string reason) {
        error_ = std::move(reason);
        return false;
    }

    // Only the last character has to be the bracket, so a ']' inside a key name is kept as part of
    // the name.
    bool Section(std::string_view line) {
        if (line.size() < 2 || line.back() != ']') {
            return Fail("a key line without its closing bracket");
        }
        std::string_view inner = line.substr(1, line.size() - 2);
        if (!inner.empty() && inner.front() == '-') {
            return Fail("a key deletion, which holds no settings");
        }
        // Without a backslash, substr takes all of inner and the loop below does not run, so a
        // line naming just the root selects the tree's root key.
        std::size_t slash = inner.find('\\');
        if (FoldName(inner.substr(0, slash)) != FoldName(rootName_)) {
            return Fail("a key outside " + std::string(rootName_));
        }
        RegistryTree::KeyId key = RegistryTree::kRoot;
        std::size_t depth = 0;
        std::size_t start = slash == std::string_view::npos ? inner.size() : slash + 1;
        while (start < inner.size()) {
            std::size_t end = inner.find('\\', start);
            if (end == std::string_view::npos) {
                end = inner.size();
            }
            // Doubled backslashes are empty levels, which the registry skips.
            if (end > start) {
                std::string_view level = inner.substr(start, end - start);
                // Depth counts only levels with a name, and the check comes before AddSubKey, so
                // no key beyond the limit enters the tree.
                if (++depth > kMaxKeyDepth) {
                    return Fail("keys nested deeper than " + std::to_string(kMaxKeyDepth) +
                                " levels");
                }
                if (!IsStorableKeyName(level)) {
                    // One test covers both faults; asking IsStorableText again picks the message
                    // that fits.
                    return Fail(IsStorableText(level)
                                    ? "a key name longer than " +
                                          std::to_string(kMaxKeyNameLength) + " characters"
                                    : "a key name that is not text");
                }
                bool added = false;
                key = tree_.AddSubKey(key, level, added);
            }
            start = end + 1;
        }
        current_ = key;
        inSection_ = true;
        return true;
    }

    // Works from left to right, with line shrinking as the name, the '=' and the data are taken
    // off. Blanks around '=' are accepted. For '@' the name simply stays empty.
    bool Value(std::string_view line, bool ended) {
        if (!inSection_) {
            return Fail("a value before the first key");
        }
        RegistryValue value;
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else if (line.front() == '"') {
            auto name = TakeQuoted(line);
            if (!name || !IsStorableValueName(*name)) {
                return Fail("a value name that is not closed or not text");
            }
            value.Name = std::move(*name);
        } else {
            return Fail("neither a key nor a value");
        }
        line = TrimLeft(line);
        if (line.empty() || line.front() != '=') {
            return Fail("a value name without '='");
        }
        line = TrimLeft(line.substr(1));
        if (!line.empty() && line.front() == '"') {
            auto text = TakeQuoted(line);
            // TakeQuoted has moved line past the closing quote, so whatever remains apart from
            // blanks is surplus and refuses the value.
            if (!text || !TrimLeft(line).empty() || !IsStorableText(*text)) {
                return Fail("text data that is not closed, not text, or followed by more");
            }
            value.Type = kRegSz;
            value.Data = StringData(*text);
        } else if (StartsWithFolded(line, "dword:")) {
            // Skips the 6 characters of "dword:". Blanks after the colon are not trimmed, so
            // "dword: 1" is refused.
            std::string_view digits = line.substr(6);
            auto number = ParseHex32(digits);
            if (!number) {
                return Fail("dword data that is not 1 to 8 hex digits");
            }
            // A last line "dword:0000001" could be the start of "dword:00000010", which is another
            // number; with all 8 digits there is nothing left to lose.
            if (!ended && digits.size() < kDwordDigits) {
                return Fail(
                    "dword data of fewer than 8 digits where the file ends without a "
                    "line break, so it may have been cut off");
            }
            value.Type = kRegDword;
            // Stored low byte first: 12345678 becomes 78 56 34 12. AppendValue puts the bytes
            // together in the same order.
            for (int shift = 0; shift < 32; shift += 8) {
                value.Data.push_back(static_cast<std::uint8_t>(*number >> shift));
            }
        } else if (StartsWithFolded(line, "hex")) {
            // HexData has already set the error. It may also have read further lines, and Run then
            // goes on after the last of them.
            if (!HexData(line.substr(3), value)) {
                return false;
            }
        } else if (line == "-") {
            return Fail("a value deletion, which holds no setting");
        } else {
            return Fail("data of a kind that is not understood");
        }
        // Reached only once both name and data have been accepted.
        tree_.SetValue(current_, std::move(value));
        return true;
    }

    // After "hex": an optional "(type)", then ':' and the bytes, continued on the next line
    // after a trailing backslash.
    bool HexData(std::string_view line, RegistryValue& value) {
        value.Type = kRegBinary;
        if (!line.empty() && line.front() == '(') {
            std::size_t close = line.find(')');
            // For "(2):" close is 2, so one digit is taken. Empty brackets give ParseHex32 an
            // empty string and are refused.
            auto type = close == std::string_view::npos ? std::nullopt
                                                        : ParseHex32(line.substr(1, close - 1));
            if (!type) {
                return Fail("a hex type that is not 1 to 8 hex digits in brackets");
            }
            value.Type = *type;
            line.remove_prefix(close + 1);
        }
        if (line.empty() || line.front() != ':') {
            return Fail("hex data without ':'");
        }
        line.remove_prefix(1);
        std::string bytes;
        bool ended = false;
        // NextLine has trimmed trailing blanks, so the backslash is found even with blanks behind
        // it. The pieces are joined before they are split at commas: "01,\" and "  02" become
        // "01,02". Blank and comment lines are not skipped here, so a blank line after "01," makes
        // the data invalid.
        while (!line.empty() && line.back() == '\\') {
            line.remove_suffix(1);
            bytes.append(line);
            if (!NextLine(line, ended)) {
                return Fail("hex data that goes on past the end of the file");
            }
            line = TrimLeft(line);
        }
        bytes.append(line);
        auto data = ParseHexBytes(bytes);
        if (!data) {
            return Fail("hex data that is not bytes of 1 or 2 hex digits between commas");
        }
        // Only text types are widened; binary data and numbers from an 8-bit export keep their
        // bytes.
        value.Data =
            eightBit_ && IsTextType(value.Type) ? WidenWindows1252(*data) : std::move(*data);
        return true;
    }

    std::string_view text_;
    std::string_view rootName_;
    bool eightBit_;
    std::size_t next_ = 0;
    std::size_t lineNumber_ = 0;
    std::string error_;
    RegistryTree tree_;
    RegistryTree::KeyId current_ = RegistryTree::kRoot;
    // Needed because current_ starts at the root, where a value ahead of any key line would
    // otherwise end up.
    bool inSection_ = false;
};

// lineStart is the offset in out where the current line begins, so the value's name counts towards
// the width.
void AppendHex(std::string& out, const RegistryValue& value, std::size_t lineStart) {
    for (std::size_t k = 0; k < value.Data.size(); ++k) {
        std::uint8_t b = value.Data[k];
        out.push_back(kHexDigits[b >> 4]);
        out.push_back(kHexDigits[b & 0xF]);
        if (k + 1 < value.Data.size()) {
            out.push_back(',');
            // Tested only after a comma with more bytes to come, so the data never ends in a
            // backslash. After "a"=hex: (8 characters) the break follows byte 23, as 8 + 23 * 3 =
            // 77; an indented line holds 25 bytes, as 2 + 25 * 3 = 77.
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
    // A REG_DWORD of another size goes to the hex branch as hex(4), since the dword form can only
    // stand for 4 bytes.
    if (value.Type == kRegDword && value.Data.size() == 4) {
        std::uint32_t number = static_cast<std::uint32_t>(value.Data[0]) |
                               static_cast<std::uint32_t>(value.Data[1]) << 8 |
                               static_cast<std::uint32_t>(value.Data[2]) << 16 |
                               static_cast<std::uint32_t>(value.Data[3]) << 24;
        out.append("dword:");
        // Writes leading zeros too, so 1 becomes 00000001, the full length the parser wants on an
        // unfinished last line.
        for (int shift = 28; shift >= 0; shift -= 4) {
            out.push_back(kHexDigits[(number >> shift) & 0xF]);
        }
    } else if (text) {
        out.append(Quoted(*text));
    } else {
        if (value.Type == kRegBinary) {
            out.append("hex:");
        } else {
            std::string type;
            std::uint32_t t = value.Type;
            // Digits are found lowest first and so inserted at the front. The loop runs at least
            // once, which gives type 0 its "0".
            do {
                type.insert(type.begin(), kHexDigits[t & 0xF]);
                t >>= 4;
            } while (t != 0);
            out.append("hex(").append(type).append("):");
        }
        AppendHex(out, value, lineStart);
    }
    out.append(kLineEnd);
}

// The first line of text, without its line end and trailing blanks.
std::string_view FirstLine(std::string_view text) {
    return TrimRight(text.substr(0, text.find('\n')));
}

}  // namespace

std::optional<RegistryTree> ParseRegFile(std::string_view bytes, RegistryRoot root,
                                         std::string* why) {
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
    constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
    // substr shortens itself to the text, so input smaller than the mark just compares unequal.
    if (bytes.substr(0, kUtf16LeBom.size()) == kUtf16LeBom) {
        bytes.remove_prefix(kUtf16LeBom.size());
        // Checked before the loop, which reads bytes in pairs.
        if (bytes.size() % 2 != 0) {
            if (why != nullptr) {
                *why = "its UTF-16 text ends in the middle of a character";
            }
            return std::nullopt;
        }
        std::u16string units;
        units.reserve(bytes.size() / 2);
        for (std::size_t k = 0; k < bytes.size(); k += 2) {
            // Each char is made unsigned first: where char is signed, E9 would widen to a negative
            // number and fill the high byte with ones.
            units.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(bytes[k]) |
                                                  static_cast<std::uint8_t>(bytes[k + 1]) << 8));
        }
        const std::optional<std::string> text = StrictUtf16ToUtf8(units);
        if (!text) {
            if (why != nullptr) {
                *why = "its UTF-16 text holds a half of a character pair";
            }
            return std::nullopt;
        }
        return Parser(*text, root, false).Run(kRegFileHeader, why);
    }
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        // After this mark only the version 5 header is accepted, because the test for the older
        // header is skipped.
        bytes.remove_prefix(kUtf8Bom.size());
    } else if (FirstLine(bytes) == kRegFileHeader4) {
        // This conversion covers names and quoted text. Hex data is spelled in plain digits and
        // passes through unchanged, which is why the parser is told to widen it later.
        const std::string text = Windows1252ToUtf8(bytes);
        return Parser(text, root, true).Run(kRegFileHeader4, why);
    }
    return Parser(bytes, root, false).Run(kRegFileHeader, why);
}

std::string FormatRegFile(const RegistryTree& tree, RegistryRoot root) {
    std::string out(kRegFileHeader);
    out.append(kLineEnd).append(kLineEnd);
    tree.ForEachKey([&](RegistryTree::KeyId id) {
        const RegistryKey& key = tree.Key(id);
        const bool isRoot = id == RegistryTree::kRoot;
        // The root without values is left out even if it has no subkeys, so an empty tree gives
        // just the header and a blank line.
        if (key.Values.empty() && (isRoot || !tree.SubKeys(id).empty())) {
            return;
        }
        out.push_back('[');
        out.append(RegistryRootName(root));
        for (const std::string& level : tree.PathOf(id)) {
            out.push_back('\\');
            out.append(level);
        }
        out.push_back(']');
        out.append(kLineEnd);
        for (const auto& [name, value] : key.Values) {
            AppendValue(out, value);
        }
        out.append(kLineEnd);
    });
    return out;
}

}  // namespace mt
