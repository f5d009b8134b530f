#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mt::test {

// A session manager of the test's own: an OSC server on 127.0.0.1 (or every address) on a free
// UDP port that keeps
// every message a client sends, in order, and sends the manager's messages to the client that
// announced itself. Throws std::runtime_error when it cannot open its socket. Nothing here waits
// except the Wait calls.
class NsmTestServer {
  public:
    struct Message {
        std::string Path;
        // liblo's type letters: 's' text, 'i' 32-bit integer, and so on.
        std::string Types;
        // Every argument as text: strings as they are, numbers in decimal.
        std::vector<std::string> Arguments;
    };

    // everyAddress: listens on every address of the machine, as liblo's servers do by default,
    // instead of 127.0.0.1 only.
    explicit NsmTestServer(bool everyAddress = false);
    ~NsmTestServer();
    NsmTestServer(const NsmTestServer&) = delete;
    NsmTestServer& operator=(const NsmTestServer&) = delete;

    // For NSM_URL: "osc.udp://127.0.0.1:<port>/".
    std::string Url() const;
    int Port() const;

    // Takes what has arrived, without waiting.
    void Poll();
    // Polls, running pump between polls (a Qt event loop's turn, or nothing), until at least
    // count messages have arrived or the limit has passed; the limit only bounds a failing test.
    bool WaitForCount(std::size_t count, const std::function<void()>& pump,
                      std::chrono::milliseconds limit = std::chrono::seconds(30));
    const std::vector<Message>& Received() const { return received_; }
    // The messages from index `from` on whose path is not an announce's or a reply's, for the
    // checks of what the client says by itself (is_dirty, is_clean).
    std::vector<std::string> PathsFrom(std::size_t from) const;

    // To the client that announced itself last.
    void AcceptAnnounce();
    void RefuseAnnounce(std::int32_t code, const std::string& reason);
    void Open(const std::string& path, const std::string& displayName, const std::string& clientId);
    void Save();
    bool HasClient() const;
    // The port the client announced itself from; 0 before.
    int ClientPort() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<Message> received_;
};

}  // namespace mt::test
