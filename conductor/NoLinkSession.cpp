// Built without Ableton Link: there is no session to join.
#include "conductor/LinkSession.h"

namespace mt {

std::unique_ptr<LinkSession> MakeAbletonLinkSession() {
    return nullptr;
}

}  // namespace mt
