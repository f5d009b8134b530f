#include "system/SessionDirtiness.h"

namespace mt {

void SessionDirtiness::TellIfNew(bool dirty) {
    const Told now = dirty ? Told::Dirty : Told::Clean;
    if (told_ != now) {
        tell_(dirty);
        told_ = now;
    }
}

void SessionDirtiness::Changed() {
    TellIfNew(true);
    dirty_ = true;
}

void SessionDirtiness::Saved() {
    TellIfNew(false);
    dirty_ = false;
}

void SessionDirtiness::Opened() {
    if (told_ == Told::Dirty) {
        TellIfNew(false);
    }
    dirty_ = false;
}

}  // namespace mt
