#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace mt {

// The codes a session manager's /error messages carry, as the session protocol numbers them.
inline constexpr std::int32_t kNsmErrGeneral = -1;
inline constexpr std::int32_t kNsmErrNotNow = -8;
inline constexpr std::int32_t kNsmErrBadProject = -9;
inline constexpr std::int32_t kNsmErrCreateFailed = -10;

// The protocol version the client speaks, and what it can do beyond the basics: it tells when it
// has unsaved changes, and it opens another session without being restarted.
inline constexpr std::int32_t kNsmApiMajor = 1;
inline constexpr std::int32_t kNsmApiMinor = 2;
inline constexpr const char* kNsmCapabilities = ":dirty:switch:";

// What /nsm/client/open says: where the program keeps this session's files (a path to which the
// program adds its own endings), the session's name for people, and the name under which the
// program registers with JACK and other services.
struct NsmOpen {
    std::string Path;
    std::string DisplayName;
    std::string ClientId;
};

// An open or a save that failed: the code and the reason go back to the manager in /error.
class NsmFailure : public std::runtime_error {
  public:
    NsmFailure(std::int32_t code, const std::string& reason)
        : std::runtime_error(reason), code_(code) {}
    std::int32_t Code() const { return code_; }

  private:
    std::int32_t code_;
};

// The program's side of a session manager that speaks the NSM protocol (OSC over UDP), on one
// socket of its own that sends every message and takes every answer. Nothing here waits: the
// program watches SocketHandle() and calls ReceivePending() when it is readable, so every handler
// runs on the thread that does (the GUI thread), inside that call.
//
// Each open and save is answered once its handler has returned: /reply with the handler's text,
// or /error with the code of an NsmFailure it threw (kNsmErrGeneral for any other exception) and
// its message.
//
// Only the manager may drive the client, since an open names a path the program writes to: the
// socket listens on the loopback only when the manager is on this machine's loopback, and a
// message is taken only from the manager's address (NSM_URL's host and port; on the loopback any
// of its addresses with that port, until the manager's first message fixes the one it speaks
// from). Anything else that arrives is dropped unread. The protocol itself asks for neither.
class NsmClient {
  public:
    struct Handlers {
        // The manager took the announce; its name, for people.
        std::function<void(const std::string& managerName)> Accepted;
        // The manager refused the announce, with its reason: the program goes on without it.
        std::function<void(const std::string& reason)> Refused;
        // Loads the session (the first, or another one in place of the one open); returns the
        // text of the reply. Throws NsmFailure.
        std::function<std::string(const NsmOpen& open)> Open;
        // Writes everything the session keeps; returns the text of the reply. Throws NsmFailure.
        std::function<std::string()> Save;
    };

    // url: the manager's address as NSM_URL gives it ("osc.udp://host:port/", the protocol's
    // one transport). Throws std::runtime_error when it is no such address, its host is not
    // found, or no socket can be made.
    NsmClient(const std::string& url, Handlers handlers);
    ~NsmClient();
    NsmClient(const NsmClient&) = delete;
    NsmClient& operator=(const NsmClient&) = delete;

    // The handlers, for a client made before what they reach exists.
    void SetHandlers(Handlers handlers);

    // /nsm/server/announce with the program's name (also its JACK client's name outside a
    // session), kNsmCapabilities, the name the manager starts it by, the API version and the
    // process id. Throws std::runtime_error when it cannot be sent.
    void Announce(const std::string& applicationName, const std::string& executableName,
                  std::int32_t processId);
    // /nsm/client/is_dirty or /nsm/client/is_clean. Throws std::runtime_error when it cannot be
    // sent.
    void TellDirty(bool dirty);

    // Becomes readable when a message has arrived.
    int SocketHandle() const;
    // Handles every message that has arrived, without waiting for more. A message the client does
    // not know is ignored.
    void ReceivePending();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mt
