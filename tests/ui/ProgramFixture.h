#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "midi/Midi.h"
#include "midi/MidiRouter.h"
#include "settings/DesignedSettings.h"
#include "settings/FileRegistryStore.h"
#include "tests/support/FakeMidiPlatform.h"
#include "tests/support/FakeTime.h"
#include "ui/MidiTronkel.h"
#include "ui/StepGrid.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"

namespace mt::test {

// The main window wired as the program wires it, on the fake MIDI platform and on a settings
// store in a temporary folder: the device choice, the device set MidiOut and EasyRegistry1 are
// the real ones. Messages, error reports and the final quit are captured. The window is created
// by Start(), so a test can arrange the devices and the stored settings first.
class ProgramFixture : public ::testing::Test {
  protected:
    static constexpr int kFarAway = 3'600'000;
    static constexpr std::int32_t kNothing = std::numeric_limits<std::int32_t>::min();

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        store = std::make_shared<FileRegistryStore>(folder.path().toStdString());
    }

    void TearDown() override { window.reset(); }

    WindowServices Services() {
        WindowServices services{
            devices,
            clock,
            [this](const std::string& message) {
                reports.push_back(message);
                windowShownAtReport.push_back(window != nullptr && window->isVisible());
                terminateCallsAtReport.push_back(terminateCalls);
            },
            {},
            {},
            [this] { ++terminateCalls; }};
        services.Devices = &devices;
        services.SettingsStore = settingsStore ? settingsStore : store;
        services.ShowMessage = [this](const std::string& text) {
            messages.push_back(text);
            windowShownAtMessage.push_back(window != nullptr && window->isVisible());
            if (whileMessageShows) {
                whileMessageShows();
            }
        };
        return services;
    }

    // Creates the window, which runs its start-up, and keeps Timer1 out of the way: only the
    // ticks a test makes happen.
    void Start() {
        window = std::make_unique<TMidiTronkel>(Services());
        window->Timer1->setInterval(kFarAway);
    }

    void Show() {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void Tick() { QMetaObject::invokeMethod(window->Timer1, "timeout", Qt::DirectConnection); }

    // The user picks entry index of the device box, as its drop-down list does: the index is
    // set, then the pick is told, also when the entry was selected already.
    void Pick(int index) {
        window->MidiDeviceComboBox->setCurrentIndex(index);
        emit window->MidiDeviceComboBox->activated(index);
    }

    // Step 0 plays C4 (note 60) for the longest duration the list offers.
    void PlayALongNote() {
        window->Controls().StepCheckBoxes[0]->setChecked(true);
        window->Controls().DurationBoxes[0]->SetItemIndex(
            window->Controls().DurationBoxes[0]->count() - 1);
        window->ButtonPlayClick();
        Tick();
    }

    // Steps 2, 4 and 6 sound long notes, D4, E4 and F#4 (62, 64, 66), on the device chosen now.
    void PlayThreeLongNotes() {
        ControlRec& controls = window->Controls();
        for (const auto& [step, letter, sharp] : {std::tuple{2, 1, 0}, {4, 2, 0}, {6, 3, 1}}) {
            controls.StepCheckBoxes[step]->setChecked(true);
            controls.LetterBoxes[step]->SetItemIndex(letter);
            controls.AccidentalBoxes[step]->SetItemIndex(sharp);
            controls.DurationBoxes[step]->SetItemIndex(controls.DurationBoxes[step]->count() - 1);
        }
        window->ButtonPlayClick();
        for (int tick = 0; tick < 7; ++tick) {
            Tick();
        }
    }

    // A value as a later start of the program would read it; kNothing when none is stored.
    std::int32_t Stored(const char* name) {
        return CreateEasyRegistry1(store)->ReadSetting(kSettingsSection, name, kNothing);
    }

    void Store(const char* name, std::int32_t value) {
        CreateEasyRegistry1(store)->WriteSetting(kSettingsSection, name, value);
    }

    QTemporaryDir folder;
    std::shared_ptr<FileRegistryStore> store;
    // When set, the window keeps its settings here instead of in store.
    std::shared_ptr<RegistryStore> settingsStore;
    FakeMidiPlatform platform;
    MidiRouter devices{platform};
    FakeClock clock;
    std::vector<std::string> reports;
    // For each report: whether the window was on screen, and how often the program had been told
    // to end by then.
    std::vector<bool> windowShownAtReport;
    std::vector<int> terminateCallsAtReport;
    std::vector<std::string> messages;
    std::vector<bool> windowShownAtMessage;
    // Runs while a message is open, as the handlers of other events can in the box's own loop.
    std::function<void()> whileMessageShows;
    int terminateCalls = 0;
    std::unique_ptr<TMidiTronkel> window;
};

inline constexpr std::uint32_t NoteOn(int note, int velocity) {
    return 0x90u | (static_cast<std::uint32_t>(note) << 8) |
           (static_cast<std::uint32_t>(velocity) << 16);
}

inline constexpr std::uint32_t NoteOff(int note) {
    return 0x80u | (static_cast<std::uint32_t>(note) << 8) | (127u << 16);
}

}  // namespace mt::test
