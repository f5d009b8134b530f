#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "conductor/LinkSession.h"
#include "settings/DesignedSettings.h"
#include "settings/MemoryRegistryStore.h"
#include "tests/support/FakeTime.h"
#include "tests/support/RecordingSender.h"
#include "ui/MidiTronkel.h"

namespace mt::test {

// The window of the tests of a switch in the panel's context menu: on a recording way out, a fake
// clock and settings in memory, error reports kept; a Link session where the test gives one.
class MenuFixture : public ::testing::Test {
  protected:
    std::unique_ptr<TMidiTronkel> MakeWindow(LinkSession* link = nullptr) {
        WindowServices services{sender, clock};
        services.ReportError = [this](const std::string& message) { reports.push_back(message); };
        services.SettingsStore = store;
        services.Link = link;
        return std::make_unique<TMidiTronkel>(std::move(services));
    }
    // A switch as stored: -1 where nothing was written.
    std::int32_t Stored(const char* name) {
        return CreateEasyRegistry1(store)->ReadSetting(kSettingsSection, name, -1);
    }

    std::shared_ptr<MemoryRegistryStore> store = std::make_shared<MemoryRegistryStore>();
    RecordingSender sender;
    FakeClock clock;
    std::vector<std::string> reports;
};

}  // namespace mt::test
