#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "sequencer/Transport.h"

namespace mt {

class JackClient;
class JackTransportClient;

// JACK's transport through the program's one JACK client: its part in the client's cycle
// (JackTransportClient) reads the transport there and fills bar, beat and tick as the timebase
// master. The client comes from the
// JACK back end when first needed, so a JACK switch works also while another device plays or no
// device is open; it is held while the transport is watched or led, and let go once its server
// has gone (a server started again is found again, at most once a second). GUI thread only.
class JackTransport : public Transport {
  public:
    // source: the back end's client, opened when there is none; null when no server runs.
    using ClientSource = std::function<std::shared_ptr<JackClient>()>;
    explicit JackTransport(ClientSource source);
    ~JackTransport() override;
    JackTransport(const JackTransport&) = delete;
    JackTransport& operator=(const JackTransport&) = delete;

    // The back end is going: from now on no client is asked for, and the one held is let go.
    void Detach();
    // The back end's client is about to go for one under the program's new name (a session
    // manager's switch): the transport lets go of it, and TakeUp hands it the new one. False when
    // it held none.
    bool LetGoForRename();
    // The new client after LetGoForRename: watched and led again as before, at once. Null: none
    // could be opened; the transport looks for one again as after a lost server.
    void TakeUp(std::shared_ptr<JackClient> client);

    bool Watch(bool on) override;
    bool Read(TransportSnapshot& snapshot) override;
    bool Lost() const override { return watching_ && lost_; }
    void Start() override;
    void Stop() override;
    void Locate(std::uint64_t frame) override;
    MasterResult BecomeMaster(bool takeOver) override;
    void ReleaseMaster() override;
    bool IsMaster() const override;
    void SetTempo(const TimebaseTempo& tempo) override;
    std::string Reason() const override { return reason_; }

  private:
    // The client, found again when the one held has gone; null when there is no server.
    JackTransportClient* Client();
    void LetGoWhenUnused();

    ClientSource source_;
    std::unique_ptr<JackTransportClient> client_;
    bool watching_ = false;
    // The server watched went; cleared once watching goes on with another.
    bool lost_ = false;
    // Let go for a rename; TakeUp comes next.
    bool renaming_ = false;
    bool master_ = false;
    TimebaseTempo tempo_;
    std::string reason_;
    std::chrono::steady_clock::time_point nextTry_{};
};

}  // namespace mt
