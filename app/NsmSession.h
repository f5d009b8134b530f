#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "pattern/FileAccess.h"
#include "pattern/PatternFormat.h"
#include "pattern/PatternSet.h"
#include "system/NsmClient.h"
#include "system/SessionDirtiness.h"

namespace mt {

// How long the program waits for the session manager's answer to its announce; a manager on
// this machine answers within milliseconds.
inline constexpr std::chrono::milliseconds kNsmAnswerLimit{3000};

class MidiRouter;
class SessionRegistryStore;
class TMidiTronkel;

// The files a session keeps of the program, beside each other under the path the session manager
// gives: the pattern as Save Pattern writes it, and the session's own choices (the window's
// position, the device by its full port name) in the settings file format.
struct SessionFiles {
    explicit SessionFiles(const std::string& path)
        : Pattern(path + ".mid"), Settings(path + ".reg") {}
    std::filesystem::path Pattern;
    std::filesystem::path Settings;
};

// The program under a session manager (NSM_URL set). It announces itself; until the session
// opens, the window has no devices (the MIDI system's client takes the session's name) and reads
// no settings. An open brings back the session's pattern, tempo, measure, window position and
// device, a save writes them, and the manager hears when there are unsaved changes. Inside a
// session Save Pattern saves the session without asking where, and Open Pattern takes a file into
// the session. A manager that refuses the announce leaves the program as it is without one.
//
// A manager that does not answer the announce within kNsmAnswerLimit (a stale NSM_URL, a manager
// that hangs) is told of once, and the program runs as without a session, on the user's own
// settings and devices, while it still listens: an open that comes late switches to the session
// as a switch from one session to another does.
//
// The client's socket is watched on the GUI thread; its messages are handled one at a time, never
// inside another (a message box's own loop does not take the next one).
class NsmSession : public QObject {
    Q_OBJECT

  public:
    struct Parts {
        TMidiTronkel& Window;
        // The window's devices; null: none.
        MidiRouter* Devices = nullptr;
        // The window's settings store: the session's settings while one is open.
        SessionRegistryStore& Settings;
        // Names the program's clients of the MIDI system before the first one opens.
        std::function<void(const std::string& name)> NameClients;
        // The name the manager starts the program by.
        std::string ExecutableName;
        std::int32_t ProcessId = 0;
        // NSM_URL, for the message that the manager there does not answer.
        std::string ManagerUrl;
        std::chrono::milliseconds AnswerLimit = kNsmAnswerLimit;
    };

    NsmSession(std::unique_ptr<NsmClient> client, Parts parts, QObject* parent = nullptr);
    ~NsmSession() override;

    // Sends the announce; a failure to send leaves the program as without a session.
    void Start();

    // The open session's path (its files without their endings); empty while none is open.
    const std::string& Path() const { return path_; }
    bool Dirty() const { return dirtiness_.Dirty(); }

  private:
    // What the session keeps that a user changes in the window.
    struct Kept {
        PatternSet Set;
        std::string Device;
    };

    std::string Open(const NsmOpen& open);
    std::string Save();
    void Refused(const std::string& reason);
    // The manager has said something: it is there.
    void Answered();
    // No answer in time: the program goes on as without a session, and still listens.
    void NoAnswer();
    // No session after all: the user's own settings and the devices as without one.
    void WithoutSession();
    void Receive();
    void WatchChanges();
    Kept KeptNow() const;
    // The user touched something the session keeps: dirty once it differs from what was kept.
    void Touched();
    void Imported();

    Parts parts_;
    std::unique_ptr<NsmClient> client_;
    QSocketNotifier notifier_;
    SessionDirtiness dirtiness_;
    std::unique_ptr<FileAccess> files_ = CreatePlatformFileAccess();
    std::string path_;
    Kept kept_;
    bool decided_ = false;
    QTimer answerLimit_;
    // Running as without a session after the manager did not answer, until an open comes.
    bool plain_ = false;
    // False once there is no session after all: the socket is no longer watched.
    bool listening_ = true;
};

}  // namespace mt
