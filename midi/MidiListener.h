#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiInputQueue.h"
#include "midi/MidiPlatform.h"

namespace mt {

// The one owner of the way in: the chosen MIDI source by its full port name, the input opened on
// it and the queue its messages arrive in. Nothing is opened while no source is chosen (the
// default, "None"). A source that goes away is closed and reported once; while it stays chosen it
// is looked for again every second and opened when it returns, with no word (as the outputs in
// MidiRouter). A chosen source that is not there yet (at start) is opened once it appears.
//
// The platform's receiving thread fills the queue; everything else here is for the GUI thread,
// which calls Service when it wakes (the queue's waker, or a slow timer for the source's comings
// and goings). Never throws but std::bad_alloc.
class MidiListener {
  public:
    static constexpr std::int64_t kCheckIntervalMs = 1000;

    // platform: must outlive this. nowMs: a monotonic clock in ms for the checks; empty means
    // std::chrono::steady_clock. waker: told of each queued message (may be null).
    explicit MidiListener(MidiPlatform& platform, std::function<std::int64_t()> nowMs = {},
                          MidiInputWaker* waker = nullptr);
    ~MidiListener();
    MidiListener(const MidiListener&) = delete;
    MidiListener& operator=(const MidiListener&) = delete;

    // The system's sources as they are now, in its order.
    std::vector<std::string> Sources();
    // The chosen source's full name; empty: none.
    const std::string& Chosen() const { return chosen_; }
    // True while an input is open on the chosen source.
    bool Open() const { return handle_ != 0; }

    // Chooses the source with this full name (empty: none): the input open before is closed and
    // the new one opened. Returns the text of why it could not be opened, empty when it was, when
    // none is chosen, and when the source is not there (then it is opened once it appears).
    std::string Choose(const std::string& name);

    // Every queued message, oldest first, to each; then, at most once a check interval, whether
    // the open source is still there (when it is gone, the input is closed and the returned text
    // says so, once) and whether a chosen source that was gone is back (then it is opened).
    // Returns empty when there is nothing to report.
    std::string Service(const std::function<void(const MidiInputMessage&)>& each);
    // Messages dropped because the queue was full.
    std::uint64_t Dropped() const { return queue_->Dropped(); }

  private:
    std::uint32_t OpenChosen();
    void CloseInput();
    std::string ErrorText(std::uint32_t code);

    MidiPlatform& platform_;
    std::function<std::int64_t()> nowMs_;
    // Apart from this object: the receiving thread may still write it while a close returns.
    std::unique_ptr<MidiInputQueue> queue_;
    std::string chosen_;
    MidiInHandle handle_ = 0;
    std::int64_t nextCheckMs_ = 0;
};

}  // namespace mt
