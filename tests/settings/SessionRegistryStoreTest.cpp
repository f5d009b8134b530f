#include "settings/SessionRegistryStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "settings/DesignedSettings.h"
#include "settings/MemoryRegistryStore.h"
#include "settings/RegFile.h"

namespace mt {
namespace {

constexpr std::int32_t kNothing = -99999;

class SessionRegistryStoreTest : public ::testing::Test {
  protected:
    std::int32_t Read(const std::shared_ptr<RegistryStore>& from, const char* name) {
        return CreateEasyRegistry1(from)->ReadSetting(kSettingsSection, name, kNothing);
    }
    void Write(const std::shared_ptr<RegistryStore>& to, const char* name, std::int32_t value) {
        CreateEasyRegistry1(to)->WriteSetting(kSettingsSection, name, value);
    }

    std::shared_ptr<MemoryRegistryStore> user = std::make_shared<MemoryRegistryStore>();
    std::shared_ptr<SessionRegistryStore> store =
        std::make_shared<SessionRegistryStore>(SettingsRoot(), user);
};

TEST_F(SessionRegistryStoreTest, UntilASessionDecidesNothingOfTheUsersOwnIsReadOrWritten) {
    Write(user, kSettingFormTop, 300);
    EXPECT_EQ(Read(store, kSettingFormTop), kNothing);
    Write(store, kSettingFormTop, 120);
    WriteSettingText(*store, kSettingDeviceName, "synth:in");
    EXPECT_EQ(Read(store, kSettingFormTop), 120);
    EXPECT_EQ(Read(user, kSettingFormTop), 300);
    EXPECT_FALSE(ReadSettingText(*user, kSettingDeviceName));
}

TEST_F(SessionRegistryStoreTest, KeepsTheSessionsSettingsAsTextAndGivesThemBack) {
    Write(store, kSettingFormTop, 120);
    Write(store, kSettingFormLeft, 64);
    WriteSettingText(*store, kSettingDeviceName, "midi-monitor:input");
    const std::string text = store->Text();
    EXPECT_EQ(text.rfind(std::string(kRegFileHeader), 0), 0u) << text;

    auto next = std::make_shared<SessionRegistryStore>(SettingsRoot(), user);
    next->Load(text);
    EXPECT_EQ(Read(next, kSettingFormTop), 120);
    EXPECT_EQ(Read(next, kSettingFormLeft), 64);
    EXPECT_EQ(ReadSettingText(*next, kSettingDeviceName), "midi-monitor:input");
    EXPECT_EQ(next->Text(), text);
    // Nothing of it went to the user's own settings.
    EXPECT_EQ(Read(user, kSettingFormTop), kNothing);
}

TEST_F(SessionRegistryStoreTest, ALoadReplacesEverythingAndDamagedTextLeavesNothing) {
    Write(store, kSettingFormTop, 120);
    store->Load("");
    EXPECT_EQ(Read(store, kSettingFormTop), kNothing);

    Write(store, kSettingFormTop, 120);
    EXPECT_THROW(
        store->Load("Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\x]\r\n\"a"),
        std::runtime_error);
    EXPECT_EQ(Read(store, kSettingFormTop), kNothing);
    // Another root's export is no session's settings either.
    EXPECT_THROW(store->Load("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\x]\r\n"),
                 std::runtime_error);
}

TEST_F(SessionRegistryStoreTest, WithoutASessionTheUsersOwnStoreServesEverything) {
    Write(user, kSettingFormTop, 300);
    Write(store, kSettingFormLeft, 77);  // held while undecided, then left behind
    store->UseUserStore();
    EXPECT_TRUE(store->UsesUserStore());
    EXPECT_EQ(Read(store, kSettingFormTop), 300);
    EXPECT_EQ(Read(store, kSettingFormLeft), kNothing);
    Write(store, kSettingFormLeft, 50);
    WriteSettingText(*store, kSettingDeviceName, "synth:in");
    EXPECT_EQ(Read(user, kSettingFormLeft), 50);
    EXPECT_EQ(ReadSettingText(*user, kSettingDeviceName), "synth:in");
    EXPECT_EQ(user->OpenKeyCount(), 0u);
}

// A session that opens after the program went on without one: its settings serve from then on,
// and the user's own store is not written any more.
TEST_F(SessionRegistryStoreTest, ASessionOpenedLateServesInPlaceOfTheUsersStore) {
    Write(user, kSettingFormTop, 300);
    store->UseUserStore();
    store->Load("");
    EXPECT_FALSE(store->UsesUserStore());
    EXPECT_EQ(Read(store, kSettingFormTop), kNothing);
    Write(store, kSettingFormTop, 40);
    EXPECT_EQ(Read(user, kSettingFormTop), 300);
    EXPECT_NE(store->Text().find("\"FormTop\"=dword:00000028"), std::string::npos) << store->Text();
}

TEST_F(SessionRegistryStoreTest, WithoutASessionOrAUserStoreNothingIsKept) {
    SessionRegistryStore alone(RegistryRoot::LocalMachine, nullptr);
    alone.UseUserStore();
    EXPECT_NE(alone.CreateKey(RegistryRoot::LocalMachine, "Software"), kRegistryOk);
    RegistryKeyHandle key = 0;
    EXPECT_NE(alone.OpenKey(RegistryRoot::LocalMachine, "Software", kKeyAllAccess, key),
              kRegistryOk);
}

}  // namespace
}  // namespace mt
