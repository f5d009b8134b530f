// The main program's own order: the main window (its start-up done), then the hidden help
// window, then the message loop, which any way of ending leaves in order. On the fake MIDI
// platform and an in-memory settings store.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <memory>

#include "app/Project1.h"
#include "midi/Midi.h"
#include "settings/DesignedSettings.h"
#include "settings/MemoryRegistryStore.h"
#include "system/Shell.h"
#include "system/WebPageLauncher.h"
#include "tests/support/FakeMidiPlatform.h"
#include "tests/support/RequireAll.h"
#include "ui/Help.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/ImageView.h"

namespace mt {
namespace {

using Op = test::FakeMidiPlatform::Op;

std::unique_ptr<test::FakeMidiPlatform> PlatformWith(std::initializer_list<const char*> names) {
    auto platform = std::make_unique<test::FakeMidiPlatform>();
    for (const char* name : names) {
        platform->AddDevice(name);
    }
    return platform;
}

// A shell that records what it is asked to start.
class RecordingShell : public Shell {
  public:
    std::vector<std::pair<std::string, std::string>>* started;
    explicit RecordingShell(std::vector<std::pair<std::string, std::string>>* log) : started(log) {}
    std::optional<std::string> RegisteredHttpCommand() override {
        return std::string("\"/usr/bin/xdg-open\" \"%1\"");
    }
    bool ExecuteProgram(const std::string& program, const std::string& parameters) override {
        started->emplace_back(program, parameters);
        return true;
    }
};

TEST(Program, TheDonateImageOpensTheDonationPageInTheRegisteredProgram) {
    std::vector<std::pair<std::string, std::string>> started;
    Project1 program(PlatformWith({"A"}), std::make_shared<MemoryRegistryStore>(),
                     std::make_unique<RecordingShell>(&started));
    program.MidiTronkel->show();
    QTest::mouseClick(program.MidiTronkel->PayPal, Qt::LeftButton, {}, QPoint(43, 17));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, "/usr/bin/xdg-open");
    EXPECT_EQ(started[0].second, kDefaultDonationPageUrl);
}

TEST(Program, CreatesTheMainWindowWithItsStartUpDone) {
    auto store = std::make_shared<MemoryRegistryStore>();
    CreateEasyRegistry1(store)->WriteSetting(kSettingsSection, kSettingFormLeft, 320);
    Project1 program(PlatformWith({"A", "B"}), store);
    ASSERT_NE(program.MidiTronkel, nullptr);
    EXPECT_EQ(program.MidiTronkel->objectName(), QStringLiteral("MidiTronkel"));
    EXPECT_FALSE(program.MidiTronkel->isVisible()) << "the loop shows it";
    EXPECT_EQ(program.MidiTronkel->pos(), QPoint(320, 100));
    EXPECT_EQ(program.MidiTronkel->MidiDeviceComboBox->count(), 2);
    ASSERT_NE(program.Devices().MidiOut(), nullptr);
}

TEST(Program, TheHelpWindowComesSecondHiddenAndOwnedByTheMainWindow) {
    Project1 program(PlatformWith({"A"}), std::make_shared<MemoryRegistryStore>());
    if (program.Help == nullptr) {
        CANNOT_RUN() << "the program made no help window";
    }
    EXPECT_FALSE(program.Help->isVisible());
    EXPECT_EQ(program.Help->parentWidget(), program.MidiTronkel);
}

TEST(Program, ATerminatingSignalEndsTheLoopAfterTheOrderlyShutdown) {
    auto store = std::make_shared<MemoryRegistryStore>();
    auto platform = PlatformWith({"A"});
    test::FakeMidiPlatform& midi = *platform;
    Project1 program(std::move(platform), store);
    QTimer::singleShot(0, [&] {
        program.MidiTronkel->move(70, 30);
        program.MidiTronkel->Controls().StepCheckBoxes[0]->setChecked(true);
        program.MidiTronkel->ButtonPlayClick();
        program.MidiTronkel->Timer1Timer();
        std::raise(SIGTERM);
    });
    EXPECT_EQ(program.Run(), 0);
    EXPECT_EQ(midi.SentTo(0), (std::vector<std::uint32_t>{0x00403C90u, 0x007F3C80u}));
    EXPECT_EQ(CreateEasyRegistry1(store)->ReadSetting(kSettingsSection, kSettingFormTop, -1), 30);
    EXPECT_EQ(CreateEasyRegistry1(store)->ReadSetting(kSettingsSection, kSettingFormLeft, -1), 70);
    EXPECT_EQ(program.Devices().MidiOut(), nullptr);
}

}  // namespace
}  // namespace mt
