#pragma once

#include <memory>
#include <optional>
#include <string>

#include "settings/TEasyRegistry.h"

namespace mt {

// The main window's settings component EasyRegistry1 as designed, and the values the window keeps
// in it: the one owner of these names for the program and its tests. A change here moves where a
// user's settings are found; the settings tests state the resulting key path literally, so such
// a change cannot pass unnoticed.
//
// The root is HKEY_LOCAL_MACHINE, except on Windows: there an ordinary user may not write below
// it, so the settings would never be kept, without a word, as the component reports nothing. On
// Windows they live below HKEY_CURRENT_USER. The file store of other systems keeps every root per
// user, so its file keeps the name HKEY_LOCAL_MACHINE.reg.
#ifdef _WIN32
inline constexpr TRegRootKey kEasyRegistry1RootKey = bkHKEY_CURRENT_USER;
#else
inline constexpr TRegRootKey kEasyRegistry1RootKey = bkHKEY_LOCAL_MACHINE;
#endif
inline constexpr const char* kEasyRegistry1CompanyName = "Ferrowick";
inline constexpr const char* kEasyRegistry1ProgramVersion = "1.0";
inline constexpr const char* kEasyRegistry1ProgramName = "MidiTronkel";

// The section, and the values the window reads at start-up and writes at shutdown.
inline constexpr const char* kSettingsSection = "Settings";
inline constexpr const char* kSettingFormTop = "FormTop";
inline constexpr const char* kSettingFormLeft = "FormLeft";
inline constexpr const char* kSettingDevice = "Device";
// The chosen device's full port name, a string beside the integers: an index finds no port again
// once ports have come or gone, the name does.
inline constexpr const char* kSettingDeviceName = "DeviceName";
// 1 while "Send MIDI Clock" is on, 0 (or nothing stored) while it is off; written when toggled.
inline constexpr const char* kSettingSendMidiClock = "SendMidiClock";
// 1 while "Follow JACK Transport" is on, 1 while "JACK Tempo Master" is on; 0 (or nothing stored)
// while off. Written when toggled; a switch that could not be turned on is stored off.
inline constexpr const char* kSettingFollowJackTransport = "FollowJackTransport";
inline constexpr const char* kSettingJackTempoMaster = "JackTempoMaster";
// 1 while "Follow MIDI Clock" is on, 0 (or nothing stored) while off; written when toggled, and
// 0 when "Follow JACK Transport" turned it off.
inline constexpr const char* kSettingFollowMidiClock = "FollowMidiClock";
// 1 while "Ableton Link" is on, 0 (or nothing stored) while off; written when toggled, and 0 when
// another leader's switch turned it off.
inline constexpr const char* kSettingAbletonLink = "AbletonLink";
// 1 while "Exact Note Lengths" is on, 0 (or nothing stored) while off; written when toggled.
inline constexpr const char* kSettingExactNoteLengths = "ExactNoteLengths";
// The channel of the notes, 1 to 16 as "MIDI Channel" shows it (nothing stored: 1); written
// when chosen. 1 while "Transpose from MIDI Input" is on, 0 (or nothing stored) while off.
inline constexpr const char* kSettingMidiChannel = "MidiChannel";
inline constexpr const char* kSettingTransposeFromInput = "TransposeFromInput";
// The chosen MIDI input's full port name, a string; empty (or nothing stored): "None". Written
// when chosen.
inline constexpr const char* kSettingMidiInput = "MidiInput";
// The MIDI messages bound to Play, Stop and Tap BPM by MIDI learn, strings as
// RemoteBinding::ToSetting writes them ("Note 10 36", "CC 1 20"); empty: none. Written at learn
// and forget.
inline constexpr const char* kSettingRemotePlay = "RemotePlay";
inline constexpr const char* kSettingRemoteStop = "RemoteStop";
inline constexpr const char* kSettingRemoteTapBpm = "RemoteTapBpm";

// Assigns the designed properties, in the order the window's loading assigns them. No event
// handlers, so a failing read or write is silent.
void ApplyEasyRegistry1Design(TEasyRegistry& registry);

// A component as designed, keeping its values in store.
std::unique_ptr<TEasyRegistry> CreateEasyRegistry1(std::shared_ptr<RegistryStore> store);

// The store's root that kEasyRegistry1RootKey names.
RegistryRoot SettingsRoot();

// String values in the section's key, where the component keeps its integers; the component
// itself holds integers only. Read: nullopt when nothing readable is stored. Write: kRegistryOk
// or the store's refusal.
std::optional<std::string> ReadSettingText(RegistryStore& store, const std::string& name);
std::int32_t WriteSettingText(RegistryStore& store, const std::string& name,
                              const std::string& value);

}  // namespace mt
