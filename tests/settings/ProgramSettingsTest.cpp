#include "settings/ProgramSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "settings/MemoryRegistryStore.h"

namespace mt {
namespace {

// A store that fails in a way of its own at every call.
class ThrowingStore : public MemoryRegistryStore {
  public:
    std::int32_t CreateKey(RegistryRoot, const std::string&) override {
        throw std::runtime_error("store lost its mind");
    }
    std::int32_t OpenKey(RegistryRoot, const std::string&, std::uint32_t,
                         RegistryKeyHandle&) override {
        throw std::runtime_error("store lost its mind");
    }
};

TEST(ProgramSettings, EveryKindOfValueComesBackAsWritten) {
    auto store = std::make_shared<MemoryRegistryStore>();
    {
        ProgramSettings settings(store);
        settings.SetInteger(kSettingFormTop, 321);
        settings.SetSwitch(kSettingSendMidiClock, true);
        settings.SetSwitch(kSettingFollowMidiClock, false);
        settings.SetText(kSettingMidiInput, "Drum pads:in 20:0");
    }
    // A second facade over the same store, as the next run is.
    const ProgramSettings settings(store);
    EXPECT_EQ(settings.Integer(kSettingFormTop, 7), 321);
    EXPECT_TRUE(settings.Switch(kSettingSendMidiClock));
    EXPECT_FALSE(settings.Switch(kSettingFollowMidiClock));
    EXPECT_EQ(settings.Text(kSettingMidiInput), "Drum pads:in 20:0");
    // The integers are the component's, where the designed component finds them.
    ASSERT_NE(settings.Component(), nullptr);
    EXPECT_EQ(settings.Component()->ReadSetting(kSettingsSection, kSettingFormTop, 0), 321);
    EXPECT_EQ(ReadSettingText(*store, kSettingMidiInput), "Drum pads:in 20:0");
}

// Nothing stored, no store at all, a store that refuses, a store that throws: each read gives
// what nothing stored gives, and no write escapes.
TEST(ProgramSettings, WhatCannotBeReadOrWrittenIsAsNothingStored) {
    auto refusing = std::make_shared<MemoryRegistryStore>();
    refusing->RefuseCreate = true;
    refusing->RefuseOpen = true;
    const struct {
        const char* name;
        std::shared_ptr<RegistryStore> store;
        bool kept;
    } cases[] = {
        {"nothing stored", std::make_shared<MemoryRegistryStore>(), true},
        {"no store", nullptr, false},
        {"refusing store", refusing, true},
        {"throwing store", std::make_shared<ThrowingStore>(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramSettings settings(c.store);
        EXPECT_EQ(settings.Kept(), c.kept);
        EXPECT_EQ(settings.Integer(kSettingFormLeft, 55), 55);
        EXPECT_FALSE(settings.Switch(kSettingJackTempoMaster));
        EXPECT_EQ(settings.Text(kSettingRemotePlay), std::nullopt);
        if (std::string(c.name) != "nothing stored") {
            EXPECT_NO_THROW(settings.SetInteger(kSettingFormLeft, 1));
            EXPECT_NO_THROW(settings.SetSwitch(kSettingJackTempoMaster, true));
            EXPECT_NO_THROW(settings.SetText(kSettingRemotePlay, "Note 10 36"));
            EXPECT_EQ(settings.Integer(kSettingFormLeft, 55), 55);
            EXPECT_FALSE(settings.Switch(kSettingJackTempoMaster));
            EXPECT_EQ(settings.Text(kSettingRemotePlay), std::nullopt);
        }
    }
}

}  // namespace
}  // namespace mt
