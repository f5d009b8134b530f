#include "app/NsmSession.h"

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <span>
#include <system_error>

#include "midi/MidiRouter.h"
#include "pattern/PatternFiles.h"
#include "settings/SessionRegistryStore.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"

namespace mt {
namespace {

constexpr const char* kApplicationName = "MidiTronkel";
// The session's settings are a few lines; anything larger is no file of ours.
constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;

bool Exists(const std::filesystem::path& file) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(file, error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

NsmSession::NsmSession(std::unique_ptr<NsmClient> client, Parts parts, QObject* parent)
    : QObject(parent),
      parts_(std::move(parts)),
      client_(std::move(client)),
      notifier_(client_->SocketHandle(), QSocketNotifier::Read),
      dirtiness_([this](bool dirty) { client_->TellDirty(dirty); }) {
    client_->SetHandlers({
        [this](const std::string&) {
            Answered();
            decided_ = true;
        },
        [this](const std::string& reason) {
            Answered();
            Refused(reason);
        },
        [this](const NsmOpen& open) {
            Answered();
            return Open(open);
        },
        [this] { return Save(); },
    });
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { Receive(); });
    answerLimit_.setSingleShot(true);
    connect(&answerLimit_, &QTimer::timeout, this,
            [this] { parts_.Window.Guarded([this] { NoAnswer(); }); });
    WatchChanges();
}

NsmSession::~NsmSession() {
    parts_.Window.SetSessionCommands({});
}

void NsmSession::Start() {
    try {
        client_->Announce(kApplicationName, parts_.ExecutableName, parts_.ProcessId);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        WithoutSession();
        return;
    }
    answerLimit_.start(parts_.AnswerLimit);
}

void NsmSession::Answered() {
    answerLimit_.stop();
}

void NsmSession::NoAnswer() {
    if (decided_ || !listening_) {
        return;
    }
    plain_ = true;
    parts_.Settings.UseUserStore();
    parts_.Window.SetSessionCommands({});
    parts_.Window.Errors().Report("The session manager at " + parts_.ManagerUrl +
                                  " does not answer: MidiTronkel goes on without a session, "
                                  "with its own settings and devices.");
    parts_.Window.RestoreChoices();
}

void NsmSession::Receive() {
    // A message box shown while a message is handled runs its own loop; the next message waits
    // until this one is answered.
    notifier_.setEnabled(false);
    parts_.Window.Guarded([this] { client_->ReceivePending(); });
    notifier_.setEnabled(listening_);
}

void NsmSession::Refused(const std::string& reason) {
    if (!path_.empty()) {
        return;
    }
    WithoutSession();
    const std::string message = "The session manager refused MidiTronkel: " + reason;
    // Shown once this message is done with, outside the socket's handling.
    QTimer::singleShot(0, this, [this, message] { parts_.Window.Errors().Report(message); });
}

void NsmSession::WithoutSession() {
    if (decided_ && !path_.empty()) {
        return;
    }
    answerLimit_.stop();
    if (plain_) {
        // Already without a session, as the user has been using it: only the listening ends.
        decided_ = true;
        listening_ = false;
        notifier_.setEnabled(false);
        return;
    }
    decided_ = true;
    listening_ = false;
    notifier_.setEnabled(false);
    parts_.Settings.UseUserStore();
    parts_.Window.SetSessionCommands({});
    parts_.Window.RestoreChoices();
}

std::string NsmSession::Open(const NsmOpen& open) {
    TMidiTronkel& window = parts_.Window;
    decided_ = true;
    // Another session in place of this one, or in place of the program without one after the
    // manager did not answer: its notes end and its devices go first, so that the MIDI system's
    // client can come back under the new name.
    if (!path_.empty() || plain_) {
        window.LeaveDevices();
    }
    plain_ = false;
    path_ = open.Path;
    if (parts_.NameClients) {
        parts_.NameClients(open.ClientId);
    }
    window.SetSessionCommands({[this] { Save(); }, [this] { Imported(); }});
    window.SavePatternAction->setText(QStringLiteral("Save Pattern"));
    window.OpenPatternAction->setText(QStringLiteral("Import Pattern\u2026"));

    // Whatever cannot be read is left at its default, and the manager hears why.
    const SessionFiles files(path_);
    std::string failure;
    PatternSet set;
    if (Exists(files.Pattern)) {
        try {
            set = OpenPatternSetFile(*files_, files.Pattern).Set;
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    try {
        std::string text;
        if (Exists(files.Settings)) {
            const std::vector<std::uint8_t> bytes =
                files_->ReadAtMost(files.Settings, kMaxSettingsFileBytes + 1);
            if (bytes.size() > kMaxSettingsFileBytes) {
                throw std::runtime_error("it is larger than a settings file of ours");
            }
            text.assign(bytes.begin(), bytes.end());
        }
        parts_.Settings.Load(text);
    } catch (const std::exception& error) {
        parts_.Settings.Load({});
        if (failure.empty()) {
            failure = "The session's settings \"" + files.Settings.string() +
                      "\" cannot be read: " + error.what();
        }
    }
    window.ApplySet(set);
    window.RestoreChoices();
    kept_ = KeptNow();
    dirtiness_.Opened();
    if (!failure.empty()) {
        throw NsmFailure(kNsmErrBadProject, failure);
    }
    return "Session loaded";
}

std::string NsmSession::Save() {
    if (path_.empty()) {
        throw NsmFailure(kNsmErrNotNow, "No session is open yet");
    }
    TMidiTronkel& window = parts_.Window;
    window.KeepChoices();
    const SessionFiles files(path_);
    // The session's folder is the manager's to make; a client of a new session may find none.
    std::error_code ignored;
    std::filesystem::create_directories(files.Pattern.parent_path(), ignored);
    SavePatternSetFile(*files_, files.Pattern, window.SetSnapshot());
    const std::string text = parts_.Settings.Text();
    try {
        files_->ReplaceWith(
            files.Settings,
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const std::exception& error) {
        throw std::runtime_error("The session's settings \"" + files.Settings.string() +
                                 "\" cannot be saved: " + error.what());
    }
    kept_ = KeptNow();
    dirtiness_.Saved();
    return "Session saved";
}

NsmSession::Kept NsmSession::KeptNow() const {
    return {parts_.Window.SetSnapshot(),
            parts_.Devices != nullptr ? parts_.Devices->ChosenPortName() : std::string()};
}

void NsmSession::Touched() {
    if (path_.empty()) {
        return;
    }
    Kept now = KeptNow();
    // The channel is the program's, in every pattern of the set alike.
    if (SameSet(now.Set, kept_.Set) && now.Device == kept_.Device &&
        now.Set.Patterns[0].Channel == kept_.Set.Patterns[0].Channel) {
        return;
    }
    kept_ = std::move(now);
    dirtiness_.Changed();
}

void NsmSession::Imported() {
    if (path_.empty()) {
        return;
    }
    kept_ = KeptNow();
    dirtiness_.Changed();
}

void NsmSession::WatchChanges() {
    // Each control raises its signal after the window's own handler has run (the window connects
    // first), so the window already shows the change.
    TMidiTronkel& window = parts_.Window;
    const auto touched = [this] { parts_.Window.Guarded([this] { Touched(); }); };
    ControlRec& controls = window.Controls();
    for (HudCheckBox* box : controls.StepCheckBoxes) {
        connect(box, &HudCheckBox::clicked, this, touched);
    }
    for (const auto* boxes :
         {&controls.LetterBoxes, &controls.OctaveBoxes, &controls.AccidentalBoxes,
          &controls.VelocityBoxes, &controls.DurationBoxes}) {
        for (HudComboBox* box : *boxes) {
            connect(box, &HudComboBox::Changed, this, touched);
        }
    }
    connect(window.SpinBox1, &HudSpinBox::Changed, this, touched);
    connect(window.RoundButton1, &HudButton::clicked, this, touched);
    connect(window.MeasureSelectionComboBox, &HudComboBox::Changed, this, touched);
    connect(window.MidiDeviceComboBox, &HudComboBox::Changed, this, touched);
    // The groove's choices, and the channel kept beside the device.
    for (const QMenu* menu :
         {window.SwingMenu, window.MidiChannelMenu, window.ProbabilityMenu, window.RatchetMenu}) {
        for (QAction* action : menu != nullptr ? menu->actions() : QList<QAction*>()) {
            connect(action, &QAction::triggered, this, touched);
        }
    }
    connect(&window, &TMidiTronkel::SetChanged, this, touched);
}

}  // namespace mt
