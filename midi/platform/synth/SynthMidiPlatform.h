#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiPlatform.h"
#include "midi/platform/synth/GmSynth.h"

namespace mt {

// Where the system keeps its General MIDI soundfonts, best first: on Linux Debian's alternative
// and the files of the common distributions; on Windows the one installed with the program, in
// the program's own folder.
std::vector<std::filesystem::path> DefaultSoundfonts();

struct SynthMidiPlatformOptions {
    // Soundfonts to look for, best first; the first that exists is used (DefaultSoundfonts).
    // Tests put their own folder here in place of the standard places.
    std::vector<std::filesystem::path> soundfonts = DefaultSoundfonts();
    SynthAudioOptions audio;
    // Start loading the soundfont as soon as the platform exists; otherwise when the synthesizer
    // is chosen or first opened.
    bool preload = true;
    // Keep the soundfont loaded once it is; otherwise it goes from memory once another device is
    // chosen, nothing is open and the synthesizer has fallen silent, and comes back at the next
    // choice.
    bool keepLoaded = false;
    // How the synthesizer is made from the soundfont, on the loading thread; empty: GmSynth's
    // constructor. Tests hold a load back with it.
    std::function<std::unique_ptr<GmSynth>(const std::filesystem::path&)> load;
};

// The built-in General MIDI synthesizer as a MIDI platform with one output device, or with none
// when no soundfont is installed.
//
// A soundfont takes up to seconds to load, and the device is often opened inside a tick, by the
// first Note On. So the soundfont is loaded on a thread of its own when the synthesizer is chosen
// (or first opened), and the synthesizer is kept across close and open while it stays chosen; once
// another device is chosen and its last sound has rung out, it goes from memory, to be loaded again
// at the next choice. An open never waits for the load: opened before the
// load has finished, the device takes messages at once and holds them, and they play, late but
// in order, as soon as the synthesizer is there. A load that fails fails every later open and
// send with kMidiError; the file is not tried again.
//
// The audio stream runs only while the synthesizer is the chosen device (OutChosen): it starts in
// the background as soon as both the load is done and the device is chosen, before anything is
// opened, so that the first note finds it running and falls on its frame like every later one
// (each message is placed at its due time plus the output's fixed latency, see GmSynth). Opening
// only checks that an output is there (and starts it when the device was opened without being
// chosen, or when there was none before); closing silences the synthesizer and leaves the stream
// running. While the synthesizer stays chosen the stream is kept, however long nothing sounds
// (it idles cheaply, see SynthAudioOptions::idleAfterSilence), so that the first note after any
// silence falls on its frame too; it goes once another device is chosen and its last sound has
// rung out, and the choice made again (the window repeats it at Play) or the next message
// starts it again. A synthesizer never chosen never starts a stream. Destroying the
// platform waits for a load or a start still running and frees everything.
//
// One thread calls the operations; the background thread only meets them under a lock.
class SynthMidiPlatform : public MidiPlatform {
  public:
    static constexpr char16_t kDeviceName[] = u"Built-in GM synth";

    SynthMidiPlatform();
    explicit SynthMidiPlatform(SynthMidiPlatformOptions options);
    ~SynthMidiPlatform() override;
    SynthMidiPlatform(const SynthMidiPlatform&) = delete;
    SynthMidiPlatform& operator=(const SynthMidiPlatform&) = delete;

    std::uint32_t OutGetNumDevs() override;
    std::uint32_t OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) override;
    std::uint32_t OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) override;
    std::uint32_t OutShortMsg(MidiOutHandle handle, std::uint32_t message, DueTime due) override;
    // The played sequence's messages keep their grid's spacing to the frame.
    std::uint32_t OutShortMsgOnGrid(MidiOutHandle handle, std::uint32_t message, DueTime due,
                                    const GridPosition& at) override;
    std::uint32_t OutClose(MidiOutHandle handle) override;
    std::uint32_t GetErrorText(std::uint32_t code, std::u16string& text) override;
    // The synthesizer's device chosen (0) or not: its stream starts, or pauses once it is quiet.
    void OutChosen(std::uint32_t deviceId) override;

    // The soundfont in use; empty when none was found.
    const std::filesystem::path& Soundfont() const { return soundfont_; }
    // The audio driver playing the open device; empty while the device is closed or no output
    // is open yet.
    std::string AudioDriver() const;
    // How often the audio stream has stood still while idle since it was opened (see
    // SynthAudioOptions::idleAfterSilence); 0 without a stream, or where streams never do.
    unsigned long StreamIdleTimes() const;
    // Whether the soundfont is loaded now: from the end of a good load until the synthesizer, its
    // audio stream included, has been freed.
    bool Loaded() const;
    // Blocks until the soundfont load (if one was started) has finished, and tells whether the
    // synthesizer is there. For callers that may wait; never inside a tick.
    bool WaitForLoad();

  private:
    void StartLoad();
    void StartLoadLocked();
    // With mutex_ held: the synthesizer may go from memory (see keepLoaded).
    bool UnloadDue() const;
    // The background thread: the load, then each start of the stream the choice asks for.
    void Work();
    // On the background thread.
    void Load();
    // With mutex_ held: opens the audio output of the loaded synthesizer for the open device and
    // plays what was held for it; false when no audio output opens.
    bool StartAudioLocked();
    // OutShortMsg and OutShortMsgOnGrid; at null: by the due time alone.
    std::uint32_t Send(MidiOutHandle handle, std::uint32_t message, DueTime due,
                       const GridPosition* at);
    // With mutex_ held: whether an open device's stream runs as the chosen one's. A platform never
    // told of a choice (a tool driving it alone) counts what it opens as chosen.
    bool OpenCountsAsChosen() const { return chosen_ || !told_; }

    SynthMidiPlatformOptions options_;
    std::filesystem::path soundfont_;

    mutable std::mutex mutex_;
    std::condition_variable loadDone_;
    std::condition_variable workWanted_;
    bool loading_ = false;
    bool loadWanted_ = false;             // the background thread is to load the soundfont
    bool chosen_ = false;                 // the device chosen, by the last OutChosen
    bool told_ = false;                   // OutChosen has been called
    bool startWanted_ = false;            // the background thread is to start the stream
    bool stopping_ = false;               // the platform goes: the background thread ends
    std::uint32_t loadResult_ = kMidiOk;  // the load's failure, once it has failed
    std::unique_ptr<GmSynth> synth_;      // from the end of a good load until the platform goes
    bool freeing_ = false;                // a synthesizer no longer chosen is being freed
    MidiOutHandle handle_ = 0;            // the open handle; 0 while closed
    MidiOutHandle lastHandle_ = 0;        // every open gets a new one, so a stale handle is refused
    bool audioOpen_ = false;              // the open device plays through an audio output
    std::vector<std::uint32_t> held_;     // sent while the soundfont still loads
    std::thread worker_;                  // last: joined before the rest goes
};

}  // namespace mt
