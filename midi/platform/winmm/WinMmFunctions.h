#pragma once

// The multimedia library's MIDI output and input functions the back end calls, gathered so that a
// test can stand in for them. Only the back end and its tests include this: it brings in
// <windows.h>.
#include <windows.h>
// After <windows.h>, which it needs.
#include <mmsystem.h>

namespace mt {

struct WinMmFunctions {
    decltype(&::midiOutGetNumDevs) GetNumDevs = &::midiOutGetNumDevs;
    decltype(&::midiOutGetDevCapsW) GetDevCaps = &::midiOutGetDevCapsW;
    decltype(&::midiOutOpen) Open = &::midiOutOpen;
    decltype(&::midiOutShortMsg) ShortMsg = &::midiOutShortMsg;
    decltype(&::midiOutClose) Close = &::midiOutClose;
    decltype(&::midiOutGetErrorTextW) GetErrorText = &::midiOutGetErrorTextW;

    decltype(&::midiInGetNumDevs) InGetNumDevs = &::midiInGetNumDevs;
    decltype(&::midiInGetDevCapsW) InGetDevCaps = &::midiInGetDevCapsW;
    decltype(&::midiInOpen) InOpen = &::midiInOpen;
    decltype(&::midiInStart) InStart = &::midiInStart;
    decltype(&::midiInReset) InReset = &::midiInReset;
    decltype(&::midiInClose) InClose = &::midiInClose;
};

}  // namespace mt
