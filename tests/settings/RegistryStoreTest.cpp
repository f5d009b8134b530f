// The settings component over each real store of the platforms: the file store of systems
// without a registry, and the Windows registry itself. Each runs in a sandbox of its own that a
// test can also change from outside, as a person or another program could.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/DesignedSettings.h"
#include "settings/RegistryStore.h"

#ifdef _WIN32
#include "tests/support/Win32RegistrySandbox.h"
#else
#include "tests/settings/FileStoreSandbox.h"
#endif

namespace mt {
namespace {

#ifdef _WIN32
using Sandboxes = ::testing::Types<test::Win32RegistrySandbox>;
#else
using Sandboxes = ::testing::Types<test::FileStoreSandbox>;
#endif

class SandboxNames {
  public:
    template <typename T>
    static std::string GetName(int) {
        return T::kName;
    }
};

constexpr const char* kSettingsKey = "Software\\Ferrowick\\MidiTronkel\\1.0\\Settings";

// The root the program keeps its settings under (stated, not taken from the design, as in
// TEasyRegistryTest).
#ifdef _WIN32
constexpr RegistryRoot kDesignRoot = RegistryRoot::CurrentUser;
#else
constexpr RegistryRoot kDesignRoot = RegistryRoot::LocalMachine;
#endif

std::vector<std::uint8_t> Utf16Text(std::u16string text) {
    std::vector<std::uint8_t> data;
    for (char16_t unit : text) {
        data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

template <typename Sandbox>
class RegistryStoreTest : public ::testing::Test {
  protected:
    std::unique_ptr<TEasyRegistry> NewComponent() {
        auto component = std::make_unique<TEasyRegistry>(sandbox.NewStore());
        ApplyEasyRegistry1Design(*component);
        component->OnException = [this](const std::string& message, TPBRegistry*) {
            reports.push_back(message);
        };
        return component;
    }

    // The status of opening path in a new store; the key is closed again.
    std::int32_t OpenStatus(RegistryRoot root, const std::string& path) {
        auto store = sandbox.NewStore();
        RegistryKeyHandle key = 0;
        const std::int32_t status = store->OpenKey(root, path, kKeyAllAccess, key);
        if (status == kRegistryOk) {
            store->CloseKey(key);
        }
        return status;
    }

    Sandbox sandbox;
    std::vector<std::string> reports;
};

TYPED_TEST_SUITE(RegistryStoreTest, Sandboxes, SandboxNames);

TYPED_TEST(RegistryStoreTest, SettingsSurviveARestart) {
    auto first = this->NewComponent();
    first->WriteSetting("Settings", "FormTop", 120);
    first->WriteSetting("Settings", "FormLeft", -1);
    first.reset();

    auto second = this->NewComponent();
    EXPECT_EQ(second->ReadSetting("Settings", "FormTop", 100), 120);
    EXPECT_EQ(second->ReadSetting("Settings", "FormLeft", 100), -1);
    EXPECT_EQ(second->ReadSetting("Settings", "Device", 100), 100);
    EXPECT_EQ(this->reports, std::vector<std::string>{"Failed to get data for 'Device'"});
}

TYPED_TEST(RegistryStoreTest, ReadingCreatesNoKey) {
    auto component = this->NewComponent();
    EXPECT_EQ(component->ReadSetting("Settings", "FormTop", 100), 100);
    EXPECT_TRUE(this->reports.empty());
    EXPECT_EQ(this->OpenStatus(kDesignRoot, "Software"), kRegistryFileNotFound);
}

TYPED_TEST(RegistryStoreTest, EachRootIsKeptApart) {
    auto component = this->NewComponent();
    component->SetRegistryRootKey(bkHKEY_CURRENT_CONFIG);
    component->WriteSetting("Settings", "Device", 2);
    EXPECT_EQ(this->OpenStatus(RegistryRoot::CurrentConfig, kSettingsKey), kRegistryOk);
    for (RegistryRoot other : {RegistryRoot::LocalMachine, RegistryRoot::ClassesRoot,
                               RegistryRoot::CurrentUser, RegistryRoot::Users}) {
        EXPECT_EQ(this->OpenStatus(other, "Software"), kRegistryFileNotFound)
            << RegistryRootName(other);
    }
}

// Another program may have stored values of other types, and spelt names in another case.
TYPED_TEST(RegistryStoreTest, ValuesOfOtherTypesAndSpellingsAreRespected) {
    const std::string key = "SOFTWARE\\ferrowick\\MidiTronkel\\1.0\\settings";
    this->sandbox.PutValue(kDesignRoot, key, {"formtop", kRegDword, {16, 0, 0, 0}});
    this->sandbox.PutValue(kDesignRoot, key, {"FormLeft", kRegSz, Utf16Text(u"a")});
    this->sandbox.PutValue(kDesignRoot, key, {"Device", kRegSz, Utf16Text(u"ab")});
    this->sandbox.PutValue(kDesignRoot, key, {"Notes", 7, {0x61, 0, 0, 0, 0, 0}});

    auto component = this->NewComponent();
    EXPECT_EQ(component->ReadSetting("Settings", "FormTop", 100), 16);
    // "a" and its NUL fit in 4 bytes but are text; "ab" does not fit at all.
    EXPECT_EQ(component->ReadSetting("Settings", "FormLeft", 100), 100);
    EXPECT_EQ(component->ReadSetting("Settings", "Device", 100), 100);
    EXPECT_EQ(this->reports, (std::vector<std::string>{"Invalid data type for 'FormLeft'",
                                                       "Failed to get data for 'Device'"}));

    component->WriteSetting("Settings", "FormTop", 120);
    EXPECT_EQ(this->NewComponent()->ReadSetting("Settings", "formTOP", 100), 120);
    // The value of a type the component never writes is still there, as it was.
    auto store = this->sandbox.NewStore();
    RegistryKeyHandle handle = 0;
    ASSERT_EQ(store->OpenKey(kDesignRoot, kSettingsKey, kKeyAllAccess, handle), kRegistryOk);
    std::uint8_t data[16] = {};
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(store->QueryValue(handle, "notes", data, type, size), kRegistryOk);
    EXPECT_EQ(type, 7u);
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + size),
              (std::vector<std::uint8_t>{0x61, 0, 0, 0, 0, 0}));
    store->CloseKey(handle);
}

// The settings of the program are kept between starts: a second process reads what the first
// wrote, through the program's own default store.
TYPED_TEST(RegistryStoreTest, ASecondProcessReadsWhatTheFirstWrote) {
    const std::string probe = MT_SETTINGS_PROBE;
    const auto written = this->sandbox.RunProbe(probe, "write FormTop 120");
    ASSERT_EQ(written.ExitCode, 0) << written.Output;
    const auto read = this->sandbox.RunProbe(probe, "read FormTop 100");
    EXPECT_EQ(read.ExitCode, 0);
    EXPECT_EQ(read.Output, "120\n");

    EXPECT_EQ(this->NewComponent()->ReadSetting("Settings", "FormTop", 100), 120);
    EXPECT_TRUE(this->reports.empty());
}

TYPED_TEST(RegistryStoreTest, ARefusedWriteIsSilentWithoutAHandlerAndReportedWithOne) {
    this->sandbox.RefuseWrites();
    auto component = this->NewComponent();
    component->OnException = nullptr;
    EXPECT_NO_THROW(component->WriteSetting("Settings", "FormTop", 120));
    EXPECT_EQ(component->ReadSetting("Settings", "FormTop", 100), 100);

    component = this->NewComponent();
    component->WriteSetting("Settings", "FormTop", 120);
    EXPECT_EQ(this->reports,
              std::vector<std::string>{
                  "Failed to create key Software\\Ferrowick\\MidiTronkel\\1.0\\Settings\\"});
}

// An open key sees what another store object (another process) wrote after it was opened, and
// learns when the key has gone.
TYPED_TEST(RegistryStoreTest, EveryOperationSeesTheStoreAsItIsNow) {
    auto reader = this->sandbox.NewStore();
    auto writer = this->sandbox.NewStore();
    ASSERT_EQ(writer->CreateKey(RegistryRoot::LocalMachine, "K"), kRegistryOk);
    RegistryKeyHandle readKey = 0;
    RegistryKeyHandle writeKey = 0;
    ASSERT_EQ(reader->OpenKey(RegistryRoot::LocalMachine, "K", kKeyAllAccess, readKey),
              kRegistryOk);
    ASSERT_EQ(writer->OpenKey(RegistryRoot::LocalMachine, "k", kKeyAllAccess, writeKey),
              kRegistryOk);
    ASSERT_EQ(writer->SetDwordValue(writeKey, "V", 5), kRegistryOk);
    std::uint8_t data[4] = {};
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(reader->QueryValue(readKey, "v", data, type, size), kRegistryOk);
    EXPECT_EQ(data[0], 5);

    this->sandbox.DeleteKey(RegistryRoot::LocalMachine, "K");
    EXPECT_EQ(reader->QueryValue(readKey, "V", data, type, size), kRegistryKeyDeleted);
    EXPECT_EQ(writer->SetDwordValue(writeKey, "V", 6), kRegistryKeyDeleted);
    EXPECT_EQ(this->OpenStatus(RegistryRoot::LocalMachine, "K"), kRegistryFileNotFound);
    EXPECT_EQ(reader->CloseKey(readKey), kRegistryOk);
    EXPECT_EQ(writer->CloseKey(writeKey), kRegistryOk);
}

// The rules of the store interface, which the settings wrapper relies on.
TYPED_TEST(RegistryStoreTest, PathsAndQueriesFollowTheRegistrysRules) {
    auto store = this->sandbox.NewStore();
    EXPECT_EQ(store->CreateKey(RegistryRoot::CurrentUser, "\\Software"), kRegistryBadPathname);
    EXPECT_EQ(this->OpenStatus(RegistryRoot::CurrentUser, "Software"), kRegistryFileNotFound);
    // Empty levels and a trailing backslash are skipped.
    ASSERT_EQ(store->CreateKey(RegistryRoot::CurrentUser, "A\\\\B\\"), kRegistryOk);
    EXPECT_EQ(this->OpenStatus(RegistryRoot::CurrentUser, "a\\b"), kRegistryOk);
    RegistryKeyHandle key = 0;
    EXPECT_EQ(store->OpenKey(RegistryRoot::CurrentUser, "\\A", kKeyAllAccess, key),
              kRegistryBadPathname);

    this->sandbox.PutValue(RegistryRoot::CurrentUser, "A\\B", {"Text", kRegSz, Utf16Text(u"ab")});
    ASSERT_EQ(store->OpenKey(RegistryRoot::CurrentUser, "A\\B", kKeyAllAccess, key), kRegistryOk);
    // A buffer too small: type and the size needed are told, and nothing is copied.
    std::uint8_t data[4] = {9, 9, 9, 9};
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(store->QueryValue(key, "Text", data, type, size), kRegistryMoreData);
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + 4), (std::vector<std::uint8_t>{9, 9, 9, 9}));
    EXPECT_EQ(store->QueryValue(key, "Missing", data, type, size), kRegistryFileNotFound);

    ASSERT_EQ(store->SetDwordValue(key, "Dword", 0xFFFFFFFF), kRegistryOk);
    EXPECT_EQ(store->QueryValue(key, "dword", data, type, size), kRegistryOk);
    EXPECT_EQ(type, kRegDword);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::vector<std::uint8_t>(data, data + 4),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(store->CloseKey(key), kRegistryOk);
}

// String values, as the program keeps the device's port name: whatever text a port may be
// called comes back the same after a restart, and text no REG_SZ can hold is refused.
TYPED_TEST(RegistryStoreTest, StringValuesComeBackAsTheyWereWritten) {
    const std::string kept[] = {
        "system:midi_playback_1",
        "",
        "C:\\ports\\\"quoted\" \\\\ end\\",
        "\"=dword:00000001",
        "line\r\nbreak]\r\n[HKEY_LOCAL_MACHINE\\Software\\Evil]\r\n\"x\"=\"y\"",
        "Synth \u266A \U0001F3B9 caf\u00E9",
        std::string(5000, 'p'),
    };
    for (const std::string& value : kept) {
        auto writer = this->sandbox.NewStore();
        ASSERT_EQ(WriteStringValue(*writer, kDesignRoot, kSettingsKey, "DeviceName", value),
                  kRegistryOk)
            << value;
        writer.reset();
        auto reader = this->sandbox.NewStore();
        EXPECT_EQ(ReadStringValue(*reader, kDesignRoot, kSettingsKey, "devicename"), value);
    }
    // Nothing else appeared beside it: the hostile text stayed inside its value.
    EXPECT_EQ(this->OpenStatus(kDesignRoot, "Software\\Evil"), kRegistryFileNotFound);

    auto store = this->sandbox.NewStore();
    const std::string refused[] = {std::string("nul\0inside", 10), "\xFF\xFE", "\xC3"};
    for (const std::string& value : refused) {
        EXPECT_EQ(WriteStringValue(*store, kDesignRoot, kSettingsKey, "DeviceName", value),
                  kRegistryInvalidParameter);
    }
    EXPECT_EQ(ReadStringValue(*store, kDesignRoot, kSettingsKey, "DeviceName"), kept[6]);
    // What is not a string reads as nothing, and so does what is missing.
    this->NewComponent()->WriteSetting("Settings", "Device", 3);
    EXPECT_EQ(ReadStringValue(*store, kDesignRoot, kSettingsKey, "Device"), std::nullopt);
    EXPECT_EQ(ReadStringValue(*store, kDesignRoot, kSettingsKey, "Missing"), std::nullopt);
    EXPECT_EQ(ReadStringValue(*store, kDesignRoot, "Software\\Missing", "Device"), std::nullopt);
    // The component still reads the integer beside the string.
    EXPECT_EQ(this->NewComponent()->ReadSetting("Settings", "Device", 0), 3);
}

}  // namespace
}  // namespace mt
