#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/RegistryStore.h"
#include "settings/RegistryTree.h"

namespace mt {

inline constexpr std::string_view kRegFileHeader = "Windows Registry Editor Version 5.00";

// Reads the text of a registry export that holds keys of one root. Accepts what a registry
// editor exports and what a person is likely to type: UTF-8 with or without a byte order mark,
// CRLF or LF, comment lines starting with ';', "name"="text", "name"=dword:<eight hex digits>,
// "name"=hex:bytes and "name"=hex(type):bytes with continuation lines, @ for the unnamed value,
// names in any case. Returns nullopt for anything else: another header, a key of another root,
// deletion entries, malformed lines, text that is not UTF-8. Never throws except for lack of
// memory.
std::optional<RegistryTree> ParseRegFile(std::string_view text, RegistryRoot root);

// The export text of a tree: header, then every key in order with its values, CRLF line ends.
// Text values are written as strings, 4-byte REG_DWORD values as dword:, everything else as hex
// with its type, so ParseRegFile gives the same tree back.
std::string FormatRegFile(const RegistryTree& tree, RegistryRoot root);

}  // namespace mt
