// The program as main() builds it, for tests that end it from outside: on the system's MIDI
// ports and a settings folder of the test's, it picks the port named on its command line, moves
// its window to 210, 90, plays ten long notes and waits for whatever ends it. Every message it
// hands to the MIDI system goes, as it is handed over, into a log file: the test reads what the
// program sent even when the process ended abruptly. With REPORT_LOG, every text the window's
// message boxes show goes into that file as it shows, as "<box> <text>" with the boxes numbered
// from 1 in the order they opened: the test reads what the user was told, and how often.
//
//     playing_program SETTINGS_FOLDER PORT_NAME SENT_LOG [REPORT_LOG]

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Project1.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "settings/FileRegistryStore.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"

namespace {

// The JACK output, with a line "device status data1 data2" written for every message it took.
class LoggingPlatform : public mt::JackMidiPlatform {
  public:
    explicit LoggingPlatform(const char* path)
        : log_(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
    ~LoggingPlatform() override { ::close(log_); }

    std::uint32_t OutOpen(mt::MidiOutHandle& handle, std::uint32_t deviceId) override {
        const std::uint32_t result = JackMidiPlatform::OutOpen(handle, deviceId);
        if (result == mt::kMidiOk) {
            devices_[handle] = deviceId;
        }
        return result;
    }
    std::uint32_t OutShortMsg(mt::MidiOutHandle handle, std::uint32_t message,
                              mt::DueTime due) override {
        return Log(handle, message, JackMidiPlatform::OutShortMsg(handle, message, due));
    }
    // The played sequence's messages come this way (on their grid's frames).
    std::uint32_t OutShortMsgOnGrid(mt::MidiOutHandle handle, std::uint32_t message,
                                    mt::DueTime due, const mt::GridPosition& at) override {
        return Log(handle, message, JackMidiPlatform::OutShortMsgOnGrid(handle, message, due, at));
    }

  private:
    std::uint32_t Log(mt::MidiOutHandle handle, std::uint32_t message, std::uint32_t result) {
        if (result == mt::kMidiOk) {
            char line[64];
            const int length =
                std::snprintf(line, sizeof line, "%u %u %u %u\n", devices_[handle], message & 0xFF,
                              (message >> 8) & 0xFF, (message >> 16) & 0xFF);
            const ssize_t written = ::write(log_, line, static_cast<std::size_t>(length));
            static_cast<void>(written);
        }
        return result;
    }

    int log_;
    std::map<mt::MidiOutHandle, std::uint32_t> devices_;
};

// Writes each message box's text when it opens and whenever it changes.
class ReportLog {
  public:
    explicit ReportLog(const char* path)
        : log_(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {
        QObject::connect(&watch_, &QTimer::timeout, [this] { Look(); });
        watch_.start(5);
    }
    ~ReportLog() { ::close(log_); }

  private:
    void Look() {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (box == nullptr || !box->isVisible()) {
                continue;
            }
            int number = 0;
            for (const auto& [seen, shown] : seen_) {
                if (seen == box) {
                    number = shown.first;
                }
            }
            if (number == 0) {
                number = static_cast<int>(seen_.size()) + 1;
                seen_.push_back({box, {number, QString()}});
            }
            for (auto& [seen, shown] : seen_) {
                if (seen == box && shown.second != box->text()) {
                    shown.second = box->text();
                    const std::string line =
                        std::to_string(number) + " " + box->text().toStdString() + "\n";
                    const ssize_t written = ::write(log_, line.data(), line.size());
                    static_cast<void>(written);
                }
            }
        }
    }

    int log_;
    QTimer watch_;
    std::vector<std::pair<QPointer<QMessageBox>, std::pair<int, QString>>> seen_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s SETTINGS_FOLDER PORT_NAME SENT_LOG [REPORT_LOG]\n",
                     argv[0]);
        return 2;
    }
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    mt::Project1 program(std::make_unique<LoggingPlatform>(argv[3]),
                         std::make_shared<mt::FileRegistryStore>(argv[1]));
    mt::TMidiTronkel& window = *program.MidiTronkel;
    std::unique_ptr<ReportLog> reports;
    if (argc == 5) {
        reports = std::make_unique<ReportLog>(argv[4]);
    }
    window.show();
    window.move(210, 90);

    mt::ControlRec& controls = window.Controls();
    for (int step = 0; step < 10; ++step) {
        controls.StepCheckBoxes[step]->setChecked(true);
        controls.LetterBoxes[step]->SetItemIndex(step % 7);
        controls.DurationBoxes[step]->SetItemIndex(controls.DurationBoxes[step]->count() - 1);
    }
    const int port = window.MidiDeviceComboBox->findText(QString::fromUtf8(argv[2]));
    if (port < 0) {
        std::fprintf(stderr, "no port %s\n", argv[2]);
        return 2;
    }
    window.MidiDeviceComboBox->setCurrentIndex(port);
    if (!program.Devices().DeviceOpen()) {
        window.Guarded([&window] { window.MidiDeviceComboBoxChange(); });
    }
    window.Guarded([&window] { window.ButtonPlayClick(); });
    return program.Run();
}
