#pragma once

#include <functional>

namespace mt {

// Whether a session has changes its manager has not saved, and what the manager was last told of
// it. The manager hears of each change of that state once: "dirty" at the first change after a
// save or an open, "clean" after a save, never the same twice in a row. A session freshly opened
// counts as clean on both sides, so an open tells the manager nothing, unless it last heard
// "dirty" (a switch away from unsaved changes): then it hears "clean".
class SessionDirtiness {
  public:
    // tell(true): the session has unsaved changes; tell(false): it has none. May throw; the state
    // then stays as it was before the call, so the next call tells again.
    using Tell = std::function<void(bool dirty)>;

    explicit SessionDirtiness(Tell tell) : tell_(std::move(tell)) {}

    // Something the session keeps was changed.
    void Changed();
    // Everything the session keeps was saved.
    void Saved();
    // A session was opened: the first one, or another one in its place.
    void Opened();

    bool Dirty() const { return dirty_; }

  private:
    enum class Told { Nothing, Dirty, Clean };

    void TellIfNew(bool dirty);

    Tell tell_;
    bool dirty_ = false;
    Told told_ = Told::Nothing;
};

}  // namespace mt
