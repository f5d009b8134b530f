// The program under a session manager of the test's own (NSM over UDP on the loopback), on the
// fake MIDI platform, with the session's files and the user's own settings in temporary folders:
// every message the program sends is checked, and what it writes.

#include "app/NsmSession.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/Project1.h"
#include "midi/MidiRouter.h"
#include "pattern/PatternFiles.h"
#include "settings/DesignedSettings.h"
#include "settings/FileRegistryStore.h"
#include "tests/support/FakeMidiPlatform.h"
#include "tests/support/NsmTestServer.h"
#include "tests/support/ThrowawayUser.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"

namespace mt {
namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class NsmSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sessions.isValid());
        ASSERT_TRUE(config.isValid());
        userStore = std::make_shared<FileRegistryStore>(UserFolder());
    }

    void TearDown() override {
        program.reset();
        ASSERT_FALSE(modalSeen) << "a dialog was shown: " << modalText;
    }

    fs::path UserFolder() const { return fs::path(config.path().toStdString()) / "MidiTronkel"; }
    std::string SessionPath(const std::string& session, const std::string& clientId) const {
        const fs::path folder = fs::path(sessions.path().toStdString()) / session;
        fs::create_directories(folder);
        return (folder / clientId).string();
    }

    // The program as main() makes it under a session manager; the announce taken.
    void Start(bool accept = true) {
        auto platform = std::make_unique<test::FakeMidiPlatform>();
        platform->AddDevice("Synth A");
        platform->AddDevice("Synth B");
        platform->portNames = {"a:in", "b:in"};
        fake = platform.get();
        const std::size_t before = server.Received().size();
        program = std::make_unique<Project1>(
            std::move(platform), userStore, nullptr,
            SessionOptions{server.Url(),
                           [this](const std::string& name) {
                               names.push_back(name);
                               openAtNaming.push_back(fake->OpenHandles().size());
                           },
                           "miditronkel"});
        ASSERT_NE(program->Session(), nullptr);
        program->MidiTronkel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(program->MidiTronkel));
        ASSERT_TRUE(WaitForCount(before + 1));
        if (accept) {
            server.AcceptAnnounce();
        }
        WatchForDialogs();
    }

    // Any dialog is a fault under a session manager (the error report is not modal): it is
    // closed and remembered.
    void WatchForDialogs() {
        auto* watch = new QTimer(program->MidiTronkel);
        QObject::connect(watch, &QTimer::timeout, [this] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->isVisible() && qobject_cast<QDialog*>(top) != nullptr) {
                    modalSeen = true;
                    if (auto* box = qobject_cast<QMessageBox*>(top)) {
                        modalText = box->text().toStdString();
                    }
                    top->close();
                }
            }
        });
        watch->start(10);
    }

    bool WaitForCount(std::size_t count) {
        return server.WaitForCount(count, [] { QCoreApplication::processEvents(); });
    }

    // Opens a session and returns its answer.
    test::NsmTestServer::Message Open(const std::string& path, const std::string& clientId) {
        const std::size_t before = server.Received().size();
        server.Open(path, "session", clientId);
        EXPECT_TRUE(WaitForCount(before + 1));
        return server.Received().size() > before ? server.Received().back()
                                                 : test::NsmTestServer::Message{};
    }

    // Asks for a save and returns everything the program said until its answer.
    std::vector<std::string> Save() {
        const std::size_t before = server.Received().size();
        server.Save();
        for (std::size_t count = before + 1; WaitForCount(count); ++count) {
            const auto& last = server.Received().back();
            if (last.Path == "/reply" || last.Path == "/error") {
                break;
            }
        }
        return server.PathsFrom(before);
    }

    // What the program says by itself in answer to something the user does.
    std::vector<std::string> SaidAfter(const std::function<void()>& action) {
        const std::size_t before = server.Received().size();
        action();
        QCoreApplication::processEvents();
        // The program sends as it acts, and a datagram on the loopback is in the server's socket
        // once its send has returned: whatever was said is there now.
        server.Poll();
        return server.PathsFrom(before);
    }

    TMidiTronkel& Window() { return *program->MidiTronkel; }
    void ClickStep(int step) {
        HudCheckBox* box = Window().Controls().StepCheckBoxes[step];
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    }

    QTemporaryDir sessions;
    QTemporaryDir config;
    std::shared_ptr<FileRegistryStore> userStore;
    test::NsmTestServer server;
    test::FakeMidiPlatform* fake = nullptr;
    std::unique_ptr<Project1> program;
    std::vector<std::string> names;
    std::vector<std::size_t> openAtNaming;
    bool modalSeen = false;
    std::string modalText;
};

TEST_F(NsmSessionTest, AnnouncesItselfAndListsNoDeviceBeforeTheSessionOpens) {
    Start();
    const auto& announce = server.Received().at(0);
    EXPECT_EQ(announce.Path, "/nsm/server/announce");
    EXPECT_EQ(announce.Types, "sssiii");
    EXPECT_EQ(announce.Arguments, (Arguments{"MidiTronkel", ":dirty:switch:", "miditronkel", "1",
                                             "2", std::to_string(::getpid())}));
    QCoreApplication::processEvents();
    EXPECT_EQ(fake->CountOf(test::FakeMidiPlatform::Op::NumDevs), 0);
    EXPECT_EQ(Window().MidiDeviceComboBox->count(), 0);

    const std::string path = SessionPath("one", "MidiTronkel.nAAAA");
    const auto answer = Open(path, "MidiTronkel.nAAAA");
    EXPECT_EQ(answer.Path, "/reply");
    EXPECT_EQ(answer.Arguments, (Arguments{"/nsm/client/open", "Session loaded"}));
    EXPECT_EQ(names, (std::vector<std::string>{"MidiTronkel.nAAAA"}));
    EXPECT_EQ(Window().MidiDeviceComboBox->count(), 2);
    // Nothing is written until the first save; the user's own settings are not touched.
    EXPECT_TRUE(fs::is_empty(fs::path(path).parent_path()));
    program.reset();
    EXPECT_FALSE(fs::exists(UserFolder()));
}

TEST_F(NsmSessionTest, TellsDirtyAtTheFirstChangeAndCleanAfterEachSaveNeverTheSameTwice) {
    Start();
    const std::string path = SessionPath("one", "MidiTronkel.nAAAA");
    ASSERT_EQ(Open(path, "MidiTronkel.nAAAA").Path, "/reply");

    EXPECT_EQ(SaidAfter([this] { ClickStep(0); }), (Arguments{"/nsm/client/is_dirty"}));
    EXPECT_EQ(SaidAfter([this] { ClickStep(1); }), Arguments{});
    EXPECT_EQ(Save(), (Arguments{"/nsm/client/is_clean", "/reply"}));
    EXPECT_TRUE(fs::exists(path + ".mid"));
    EXPECT_TRUE(fs::exists(path + ".reg"));
    EXPECT_EQ(Save(), (Arguments{"/reply"}));
    // Picking the entry already chosen changes nothing the session keeps.
    EXPECT_EQ(SaidAfter([this] {
                  Window().MidiDeviceComboBox->setCurrentIndex(0);
                  Window().MidiDeviceComboBox->activated(0);
              }),
              Arguments{});
    EXPECT_EQ(SaidAfter([this] { Window().MidiDeviceComboBox->setCurrentIndex(1); }),
              (Arguments{"/nsm/client/is_dirty"}));
    EXPECT_EQ(Save(), (Arguments{"/nsm/client/is_clean", "/reply"}));
    // A step's ratchet is a change the session keeps.
    EXPECT_EQ(SaidAfter([this] { Window().RatchetMenu->actions().at(1)->trigger(); }),
              (Arguments{"/nsm/client/is_dirty"}));
    // Save Pattern saves the session, without a dialog.
    EXPECT_EQ(SaidAfter([this] { Window().SavePatternAction->trigger(); }),
              (Arguments{"/nsm/client/is_clean"}));
    EXPECT_EQ(Window().SavePatternAction->text(), QStringLiteral("Save Pattern"));
    // A pattern file opened from elsewhere is taken into the session, which then has changes.
    PatternData other;
    other.Bpm = 200;
    const fs::path elsewhere = fs::path(config.path().toStdString()) / "other.mid";
    auto files = CreatePlatformFileAccess();
    SavePatternFile(*files, elsewhere, other);
    EXPECT_EQ(SaidAfter([&] { Window().OpenPattern(QString::fromStdString(elsewhere.string())); }),
              (Arguments{"/nsm/client/is_dirty"}));
    EXPECT_EQ(Window().SpinBox1->Value(), 200);
}

TEST_F(NsmSessionTest, EverythingTheSessionKeepsComesBackWhenItIsOpenedAgain) {
    const std::string path = SessionPath("song", "MidiTronkel.nKEEP");
    PatternData saved;
    {
        Start();
        ASSERT_EQ(Open(path, "MidiTronkel.nKEEP").Path, "/reply");
        ControlRec& controls = Window().Controls();
        for (int step : {0, 3, 5, 11}) {
            controls.StepCheckBoxes[step]->setChecked(true);
            controls.LetterBoxes[step]->SetItemIndex(step % 7);
            controls.OctaveBoxes[step]->SetItemIndex(step % 5);
            controls.VelocityBoxes[step]->SetItemIndex(step % 4);
            controls.DurationBoxes[step]->SetItemIndex(step % 6);
        }
        Window().SpinBox1->SetValue(137);
        Window().SpinBox1Change();
        Window().MeasureSelectionComboBox->setCurrentIndex(1);  // 3/4
        Window().MidiDeviceComboBox->setCurrentIndex(1);
        Window().move(230, 140);
        // The groove, chosen in the menus, and the channel beside the device.
        Window().SwingMenu->actions().at(4)->trigger();        // 66 %
        Window().MidiChannelMenu->actions().at(9)->trigger();  // 10
        Window().Grid().SetStepGroove(3, 2, 3);                // 50 %, ratchet 3
        saved = Window().PatternSnapshot();
        ASSERT_EQ(saved.Swing, 4);
        ASSERT_EQ(saved.Measure, 3);
        ASSERT_EQ(Save().back(), "/reply");
        program.reset();
    }
    names.clear();
    Start();
    ASSERT_EQ(Open(path, "MidiTronkel.nKEEP").Path, "/reply");
    EXPECT_TRUE(SameKeptSettings(Window().PatternSnapshot(), saved));
    EXPECT_EQ(Window().PatternSnapshot().Steps[3].Ratchet, 3);
    EXPECT_EQ(Window().PatternSnapshot().Channel, 9);
    EXPECT_TRUE(Window().MidiChannelMenu->actions().at(9)->isChecked());
    EXPECT_EQ(Window().SpinBox1->Value(), 137);
    EXPECT_EQ(Window().Controls().BeatsPerMeasure, 3);
    EXPECT_EQ(program->Devices().ChosenPortName(), "b:in");
    EXPECT_EQ(Window().MidiDeviceComboBox->ItemIndex(), 1);
    EXPECT_EQ(Window().pos(), QPoint(230, 140));
    program.reset();
    // Everything stayed in the session; the user's own settings were never written.
    EXPECT_FALSE(fs::exists(UserFolder()));
}

// The set of patterns and the chain are the session's too: each change to them makes it dirty,
// and they come back when it is opened again.
TEST_F(NsmSessionTest, TheSetAndTheChainAreKeptAndEachChangeIsDirty) {
    const std::string path = SessionPath("set", "MidiTronkel.nSET");
    {
        Start();
        ASSERT_EQ(Open(path, "MidiTronkel.nSET").Path, "/reply");
        const auto click = [this](int slot, Qt::KeyboardModifiers keys = {}) {
            QTest::mouseClick(Window().PatternButtons[static_cast<std::size_t>(slot)],
                              Qt::LeftButton, keys, QPoint(10, 10));
        };
        EXPECT_EQ(SaidAfter([&] { click(3); }), (Arguments{"/nsm/client/is_dirty"}));
        ClickStep(7);
        EXPECT_EQ(Save(), (Arguments{"/nsm/client/is_clean", "/reply"}));
        EXPECT_EQ(SaidAfter([&] { click(3, Qt::ShiftModifier); }),
                  (Arguments{"/nsm/client/is_dirty"}));
        click(1, Qt::ShiftModifier);
        EXPECT_EQ(Save(), (Arguments{"/nsm/client/is_clean", "/reply"}));
        EXPECT_EQ(SaidAfter([&] { Window().ClearPattern(1); }), Arguments{});
        EXPECT_EQ(SaidAfter([&] { Window().CopyPatternTo(1); }),
                  (Arguments{"/nsm/client/is_dirty"}));
        ASSERT_EQ(Save().back(), "/reply");
        program.reset();
    }
    names.clear();
    Start();
    ASSERT_EQ(Open(path, "MidiTronkel.nSET").Path, "/reply");
    const PatternSet set = Window().SetSnapshot();
    EXPECT_EQ(set.Selected, 3);
    EXPECT_EQ(set.Chain, (std::vector<int>{3, 1}));
    EXPECT_TRUE(set.Patterns[3].Steps[7].Plays);
    EXPECT_TRUE(set.Patterns[1].Steps[7].Plays);
    EXPECT_FALSE(set.Patterns[0].Steps[7].Plays);
}

TEST_F(NsmSessionTest, ADamagedPatternIsAnErrorAndTheProgramGoesOnWithTheDefaults) {
    const std::string path = SessionPath("broken", "MidiTronkel.nBAD");
    std::ofstream(path + ".mid") << "MThd but nothing more";
    Start();
    const auto answer = Open(path, "MidiTronkel.nBAD");
    EXPECT_EQ(answer.Path, "/error");
    ASSERT_EQ(answer.Arguments.size(), 3u);
    EXPECT_EQ(answer.Arguments[0], "/nsm/client/open");
    EXPECT_EQ(answer.Arguments[1], "-9");
    EXPECT_NE(answer.Arguments[2].find(path + ".mid"), std::string::npos) << answer.Arguments[2];
    EXPECT_TRUE(SameKeptSettings(Window().PatternSnapshot(), PatternData{}));
    EXPECT_EQ(Window().MidiDeviceComboBox->count(), 2);
    // The damaged file stays as it was until the user saves.
    EXPECT_EQ(Contents(path + ".mid"), "MThd but nothing more");
}

TEST_F(NsmSessionTest, AFailedSaveIsAnErrorWithTheReasonAndTheOldFilesStayWhole) {
    if (test::RerunAsThrowawayUser()) {
        return;
    }
    Start();
    const std::string path = SessionPath("locked", "MidiTronkel.nRO");
    ASSERT_EQ(Open(path, "MidiTronkel.nRO").Path, "/reply");
    ASSERT_EQ(Save().back(), "/reply");
    const std::string pattern = Contents(path + ".mid");
    const std::string settings = Contents(path + ".reg");
    ClickStep(2);
    ASSERT_EQ(::chmod(fs::path(path).parent_path().c_str(), 0500), 0);
    const std::vector<std::string> said = Save();
    ::chmod(fs::path(path).parent_path().c_str(), 0700);
    EXPECT_EQ(said, (Arguments{"/nsm/client/is_dirty", "/error"}));
    const auto& error = server.Received().back();
    ASSERT_EQ(error.Arguments.size(), 3u);
    EXPECT_EQ(error.Arguments[0], "/nsm/client/save");
    EXPECT_EQ(error.Arguments[1], "-1");
    EXPECT_NE(error.Arguments[2].find("Permission denied"), std::string::npos)
        << error.Arguments[2];
    EXPECT_EQ(Contents(path + ".mid"), pattern);
    EXPECT_EQ(Contents(path + ".reg"), settings);
    EXPECT_TRUE(program->Session()->Dirty());
}

TEST_F(NsmSessionTest, ASwitchEndsTheNotesClosesTheDevicesAndLoadsTheOtherSession) {
    const std::string first = SessionPath("first", "MidiTronkel.nONE");
    const std::string second = SessionPath("second", "MidiTronkel.nTWO");
    PatternData other;
    other.Steps[4].Plays = true;
    other.Measure = 3;
    other.Bpm = 66;
    auto files = CreatePlatformFileAccess();
    SavePatternFile(*files, second + ".mid", other);

    Start();
    ASSERT_EQ(Open(first, "MidiTronkel.nONE").Path, "/reply");
    ControlRec& controls = Window().Controls();
    controls.StepCheckBoxes[0]->setChecked(true);
    controls.DurationBoxes[0]->SetItemIndex(controls.DurationBoxes[0]->count() - 1);
    Window().ButtonPlayClick();
    Window().Timer1Timer();  // step 0 sounds on device A
    ASSERT_EQ(fake->OpenHandles().size(), 1u);

    const auto answer = Open(second, "MidiTronkel.nTWO");
    EXPECT_EQ(answer.Path, "/reply");
    EXPECT_EQ(names, (std::vector<std::string>{"MidiTronkel.nONE", "MidiTronkel.nTWO"}));
    EXPECT_EQ(openAtNaming, (std::vector<std::size_t>{0, 0})) << "a device was still open";
    const std::vector<std::uint32_t> sent = fake->SentTo(0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1] & 0xFF, 0x80u) << "the sounding note was not ended";
    EXPECT_TRUE(SameKeptSettings(Window().PatternSnapshot(), other));
    EXPECT_EQ(Window().MidiDeviceComboBox->count(), 2);
}

// A stale NSM_URL, or a manager that hangs: the program says so once, runs on the user's own
// settings and devices, and a late open still makes it the session's.
TEST_F(NsmSessionTest, AManagerThatDoesNotAnswerIsToldOfOnceAndALateOpenStillTakesOver) {
    CreateEasyRegistry1(userStore)->WriteSetting(kSettingsSection, kSettingFormTop, 120);
    CreateEasyRegistry1(userStore)->WriteSetting(kSettingsSection, kSettingFormLeft, 64);
    WriteSettingText(*userStore, kSettingDeviceName, "b:in");
    Start(false);
    EXPECT_EQ(Window().MidiDeviceComboBox->count(), 0) << "devices before the limit";
    for (int turn = 0; turn < 3000 && !modalSeen; ++turn) {
        QTest::qWait(10);
    }
    ASSERT_TRUE(modalSeen) << "nothing said";
    modalSeen = false;  // the one message this test expects
    EXPECT_NE(modalText.find("does not answer"), std::string::npos) << modalText;
    EXPECT_NE(modalText.find(server.Url()), std::string::npos) << modalText;
    EXPECT_EQ(server.Received().size(), 1u) << "announced once";
    EXPECT_EQ(Window().MidiDeviceComboBox->count(), 2);
    EXPECT_EQ(program->Devices().ChosenPortName(), "b:in");
    EXPECT_EQ(Window().pos(), QPoint(64, 120));
    EXPECT_EQ(Window().SavePatternAction->text(), QStringLiteral("Save Pattern\u2026"));
    // It plays, on the user's device.
    Window().Controls().StepCheckBoxes[0]->setChecked(true);
    Window().ButtonPlayClick();
    Window().Timer1Timer();
    EXPECT_EQ(fake->SentTo(1).size(), 1u);
    EXPECT_TRUE(names.empty());
    const std::string userFile = Contents(UserFolder() / "HKEY_LOCAL_MACHINE.reg");
    ASSERT_FALSE(userFile.empty());

    // The manager speaks at last: its open switches to the session, as a switch does.
    const std::string path = SessionPath("late", "MidiTronkel.nLATE");
    const auto answer = Open(path, "MidiTronkel.nLATE");
    EXPECT_EQ(answer.Path, "/reply");
    EXPECT_EQ(answer.Arguments, (Arguments{"/nsm/client/open", "Session loaded"}));
    EXPECT_EQ(names, (std::vector<std::string>{"MidiTronkel.nLATE"}));
    EXPECT_EQ(openAtNaming, (std::vector<std::size_t>{0})) << "a device was still open";
    EXPECT_EQ(fake->SentTo(1).size(), 2u) << "the sounding note was not ended";
    EXPECT_EQ(Window().SavePatternAction->text(), QStringLiteral("Save Pattern"));
    EXPECT_EQ(Window().MidiDeviceComboBox->count(), 2);
    EXPECT_EQ(Save().back(), "/reply");
    EXPECT_TRUE(fs::exists(path + ".reg"));
    program.reset();
    // From the open on, the session kept the settings: the user's own file is as it was.
    EXPECT_EQ(Contents(UserFolder() / "HKEY_LOCAL_MACHINE.reg"), userFile);
}

TEST_F(NsmSessionTest, ARefusedAnnounceLeavesTheProgramAsWithoutASessionWithOneMessage) {
    CreateEasyRegistry1(userStore)->WriteSetting(kSettingsSection, kSettingFormTop, 120);
    CreateEasyRegistry1(userStore)->WriteSetting(kSettingsSection, kSettingFormLeft, 64);
    WriteSettingText(*userStore, kSettingDeviceName, "b:in");
    Start(false);
    server.RefuseAnnounce(-3, "Not in this session");
    for (int turn = 0; turn < 3000 && !modalSeen; ++turn) {
        QTest::qWait(10);
    }
    ASSERT_TRUE(modalSeen);
    modalSeen = false;  // the one message this test expects
    EXPECT_NE(modalText.find("Not in this session"), std::string::npos) << modalText;
    EXPECT_EQ(Window().MidiDeviceComboBox->count(), 2);
    EXPECT_EQ(program->Devices().ChosenPortName(), "b:in");
    EXPECT_EQ(Window().pos(), QPoint(64, 120));
    EXPECT_EQ(Window().SavePatternAction->text(), QStringLiteral("Save Pattern\u2026"));
}

}  // namespace
}  // namespace mt
