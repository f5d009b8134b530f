#include "pattern/PatternFiles.h"

#include <cstdint>
#include <span>
#include <vector>

#include "pattern/PatternFormatError.h"

namespace mt {
namespace {

std::string Quoted(const std::filesystem::path& file) {
    const std::u8string name = file.u8string();
    return "\"" + std::string(name.begin(), name.end()) + "\"";
}

// The file's bytes decoded by decode; a failure to read or to decode says so with the file's name.
template <typename Decode>
auto OpenWith(FileAccess& files, const std::filesystem::path& file, Decode decode) {
    const std::string prefix = "Could not open " + Quoted(file) + ": ";
    std::vector<std::uint8_t> bytes;
    try {
        // One byte more than accepted tells a file at the limit from a larger one.
        bytes = files.ReadAtMost(file, kMaxPatternFileBytes + 1);
    } catch (const std::runtime_error& error) {
        throw PatternFileError(prefix + error.what() + ".");
    }
    try {
        return decode(bytes);
    } catch (const PatternFormatError& error) {
        throw PatternFileError(prefix + error.what() + ".");
    }
}

void SaveBytes(FileAccess& files, const std::filesystem::path& file,
               const std::vector<std::uint8_t>& bytes) {
    try {
        files.ReplaceWith(file, bytes);
    } catch (const std::runtime_error& error) {
        throw PatternFileError("Could not save " + Quoted(file) + ": " + error.what() + ".");
    }
}

}  // namespace

OpenedPattern OpenPatternFile(FileAccess& files, const std::filesystem::path& file) {
    return OpenWith(files, file,
                    [](std::span<const std::uint8_t> bytes) { return DecodePatternFile(bytes); });
}

void SavePatternFile(FileAccess& files, const std::filesystem::path& file,
                     const PatternData& pattern) {
    // Encoded before the file is touched: a pattern that cannot be saved leaves it as it was.
    SaveBytes(files, file, EncodePatternFile(pattern));
}

std::string NotKeptMessage(const std::filesystem::path& file, const OpenedPattern& opened) {
    if (opened.NotKept.empty()) {
        return {};
    }
    std::string message = "Opened " + Quoted(file) + ", but the grid could not keep ";
    for (std::size_t i = 0; i < opened.NotKept.size(); ++i) {
        message += (i == 0 ? "" : "; ") + opened.NotKept[i];
    }
    return message + ".";
}

OpenedSet OpenPatternSetFile(FileAccess& files, const std::filesystem::path& file) {
    return OpenWith(files, file,
                    [](std::span<const std::uint8_t> bytes) { return DecodePatternSet(bytes); });
}

void SavePatternSetFile(FileAccess& files, const std::filesystem::path& file,
                        const PatternSet& set) {
    SaveBytes(files, file, EncodePatternSet(set));
}

std::string NotKeptMessage(const std::filesystem::path& file, const OpenedSet& opened) {
    OpenedPattern pattern;
    pattern.NotKept = opened.NotKept;
    return NotKeptMessage(file, pattern);
}

}  // namespace mt
