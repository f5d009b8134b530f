#include "midi/platform/jack/JackTransport.h"

#include <jack/jack.h>
#include <jack/transport.h>

#include <cerrno>

#include "midi/platform/jack/JackClient.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

// How often a lost server is looked for again while the transport is watched.
constexpr auto kRetryInterval = 1s;
constexpr const char* kNoServer = "No JACK server is running.";

}  // namespace

JackTransport::JackTransport(ClientSource source) : source_(std::move(source)) {}

JackTransport::~JackTransport() {
    Detach();
}

void JackTransport::Detach() {
    if (client_) {
        if (master_) {
            client_->ReleaseTimebase();
        }
        if (watching_) {
            client_->WatchTransport(false);
        }
    }
    client_.reset();
    source_ = nullptr;
}

bool JackTransport::LetGoForRename() {
    if (!client_) {
        return false;
    }
    if (master_) {
        client_->ReleaseTimebase();
    }
    if (watching_) {
        client_->WatchTransport(false);
    }
    client_.reset();
    renaming_ = true;
    return true;
}

void JackTransport::TakeUp(std::shared_ptr<JackClient> client) {
    if (!renaming_) {
        return;
    }
    renaming_ = false;
    client_ = std::move(client);
    if (!client_) {
        master_ = false;
        nextTry_ = std::chrono::steady_clock::now();
        return;
    }
    if (watching_ && !client_->WatchTransport(true)) {
        reason_ = "The JACK server did not let the program take part in its cycle.";
    }
    if (master_) {
        // Only in no other program's place: one that took it meanwhile keeps it.
        client_->SetTimebaseTempo(tempo_);
        master_ = client_->BecomeTimebaseMaster(false) == 0;
    }
    LetGoWhenUnused();
}

JackClient* JackTransport::Client() {
    if (client_ && client_->ServerGone()) {
        client_.reset();  // the back end opens the next one only once no one holds this
    }
    if (!client_ && source_) {
        client_ = source_();
        if (!client_) {
            reason_ = kNoServer;
        }
    }
    return client_.get();
}

void JackTransport::LetGoWhenUnused() {
    if (!watching_ && !master_) {
        client_.reset();
    }
}

bool JackTransport::Watch(bool on) {
    if (!on) {
        if (watching_ && client_) {
            client_->WatchTransport(false);
        }
        watching_ = false;
        lost_ = false;
        LetGoWhenUnused();
        return true;
    }
    if (watching_ && client_ && !client_->ServerGone()) {
        return true;
    }
    watching_ = false;
    JackClient* client = Client();
    if (client == nullptr) {
        return false;
    }
    if (!client->WatchTransport(true)) {
        reason_ = "The JACK server did not let the program take part in its cycle.";
        LetGoWhenUnused();
        return false;
    }
    watching_ = true;
    return true;
}

bool JackTransport::Read(TransportSnapshot& snapshot) {
    if (!watching_) {
        return false;
    }
    if (client_ && client_->ServerGone()) {
        master_ = false;
        lost_ = true;
        client_.reset();
        nextTry_ = std::chrono::steady_clock::now();
    }
    if (!client_) {
        // The server went: watching goes on once one answers again.
        const auto now = std::chrono::steady_clock::now();
        if (now < nextTry_) {
            return false;
        }
        nextTry_ = now + kRetryInterval;
        watching_ = false;
        if (!Watch(true)) {
            watching_ = true;  // still wanted
            return false;
        }
        lost_ = false;
    }
    if (!client_->LatestTransport(snapshot)) {
        return false;
    }
    // As the output reckons it for a line of frames (JackMidiPlatform).
    snapshot.LatencyFrames = client_->LatencyUsecs() * snapshot.FrameRate / 1000000;
    return true;
}

void JackTransport::Start() {
    if (JackClient* client = Client()) {
        jack_transport_start(client->Handle());
    }
    LetGoWhenUnused();
}

void JackTransport::Stop() {
    if (JackClient* client = Client()) {
        jack_transport_stop(client->Handle());
    }
    LetGoWhenUnused();
}

void JackTransport::Locate(std::uint64_t frame) {
    if (JackClient* client = Client()) {
        jack_transport_locate(client->Handle(), static_cast<jack_nframes_t>(frame));
    }
    LetGoWhenUnused();
}

Transport::MasterResult JackTransport::BecomeMaster(bool takeOver) {
    JackClient* client = Client();
    if (client == nullptr) {
        return MasterResult::Failed;
    }
    client->SetTimebaseTempo(tempo_);
    const int result = client->BecomeTimebaseMaster(takeOver);
    master_ = result == 0;
    if (master_) {
        return MasterResult::Master;
    }
    LetGoWhenUnused();
    if (result == EBUSY) {
        reason_ = "Another program is the JACK timebase master.";
        return MasterResult::OtherIsMaster;
    }
    reason_ = "The JACK server did not make the program its timebase master.";
    return MasterResult::Failed;
}

void JackTransport::ReleaseMaster() {
    if (master_ && client_) {
        client_->ReleaseTimebase();
    }
    master_ = false;
    LetGoWhenUnused();
}

bool JackTransport::IsMaster() const {
    return master_ && client_ && client_->TimebaseMaster();
}

void JackTransport::SetTempo(const TimebaseTempo& tempo) {
    tempo_ = tempo;
    if (client_) {
        client_->SetTimebaseTempo(tempo);
    }
}

}  // namespace mt
