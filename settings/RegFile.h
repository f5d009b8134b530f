#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/RegistryStore.h"
#include "settings/RegistryTree.h"

namespace mt {

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";
inline constexpr std::string_view kRegFileHeader4 = "REGEDIT4";

// Reads a registry export that holds keys of one root, in each form a registry editor writes:
// - UTF-8, with or without a byte order mark, headed "Windows Registry Editor Version 5.00": the
//   form FormatRegFile writes;
// - UTF-16LE after a byte order mark, with the same header: the editor's Unicode export;
// - 8-bit text in the Windows-1252 code page headed "REGEDIT4": the older export, whose string
//   data in hex(1), hex(2) and hex(7) form is 8-bit as well and is widened to UTF-16 as the
//   editor widens it on import.
// Lines end in CRLF or LF, ';' starts a comment line, names are matched in any case. Values are
// "name"="text", "name"=dword:<1 to 8 hex digits>, "name"=hex:bytes and "name"=hex(type):bytes
// with continuation lines, @ for the unnamed value. A last line without its line break may have
// been cut off while it was written, so a dword there needs the eight digits an export writes.
//
// Returns nullopt for anything else: another header, a key of another root, deletion entries,
// malformed lines, text that is not UTF-8 (or UTF-16), key names beyond kMaxKeyNameLength, keys
// deeper than kMaxKeyDepth. why, when given, then receives the reason, with the line it was found
// on ("line 4: ..."). Costs time and memory in proportion to the text. Never throws except for
// lack of memory.
std::optional<RegistryTree> ParseRegFile(std::string_view bytes, RegistryRoot root,
                                         std::string* why = nullptr);

// The export text of a tree in the first form above, without a byte order mark: header, then the
// keys in order with their values, CRLF line ends. A key is written when it has values or no
// subkeys; the keys above it are implied by its path, so the text is never longer than the paths
// and values it lists. Text values are written as strings, 4-byte REG_DWORD values as dword:,
// everything else as hex with its type, so ParseRegFile gives the same tree back.
std::string FormatRegFile(const RegistryTree& tree, RegistryRoot root);

}  // namespace mt
