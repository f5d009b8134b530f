#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "pattern/FileAccess.h"
#include "pattern/PatternFormat.h"
#include "pattern/PatternSet.h"

namespace mt {

// A pattern file that could not be opened or saved; the text names the file and the reason, as
// the user reads it.
class PatternFileError : public std::runtime_error {
  public:
    explicit PatternFileError(const std::string& message) : std::runtime_error(message) {}
};

// Reads and decodes the file. Throws PatternFileError for a file that cannot be read (naming the
// system's reason), is larger than kMaxPatternFileBytes, or cannot be decoded.
OpenedPattern OpenPatternFile(FileAccess& files, const std::filesystem::path& file);

// Encodes the pattern and puts it in place of the file in one step. Throws PatternFileError
// with the system's reason when it cannot; the old file is then whole.
void SavePatternFile(FileAccess& files, const std::filesystem::path& file,
                     const PatternData& pattern);

// As OpenPatternFile and SavePatternFile, for the whole set of patterns (PatternSet): a set of the
// first pattern alone is the same file as that pattern's.
OpenedSet OpenPatternSetFile(FileAccess& files, const std::filesystem::path& file);
void SavePatternSetFile(FileAccess& files, const std::filesystem::path& file,
                        const PatternSet& set);

// The one message that tells the user what an opened file held that the pattern could not;
// empty when it held nothing of the kind.
std::string NotKeptMessage(const std::filesystem::path& file, const OpenedPattern& opened);
std::string NotKeptMessage(const std::filesystem::path& file, const OpenedSet& opened);

}  // namespace mt
