/*
 * Checks the settings component against an in-memory registry store: the path built from its
 * names, the bytes stored for an integer, the root written below, and what is reported when the
 * store refuses. The fixture shares its store with the component, so a test can arrange values or
 * refusals there, act through WriteSetting and ReadSetting, and then look at the stored keys
 * directly. Tests that need a fresh tree for each table row, or a store with behaviour of its own,
 * build their own pair. The lifecycle tests at the end follow the creation and destruction
 * callbacks and the root in effect at the start.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/DesignedSettings.h"
#include "settings/MemoryRegistryStore.h"

namespace mt {
namespace {

// The trailing backslash belongs to the path as BuildKeyPath returns it, and the message of a
// refused create repeats it. The names inside must agree with those the design assigns, or the
// lookups in the store miss.
constexpr std::string_view kSettingsKey = "Software\\Ferrowick\\MidiTronkel\\1.0\\Settings\\";

// Pins the number behind each root key and the one-byte size of its type, so that reordering the
// enumerators or widening the type stops the build instead of changing values unnoticed.
static_assert(bkHKEY_LOCAL_MACHINE == 0 && bkHKEY_CLASSES_ROOT == 1 && bkHKEY_CURRENT_USER == 2 &&
              bkHKEY_USERS == 3 && bkHKEY_CURRENT_CONFIG == 4);
static_assert(sizeof(TRegRootKey) == 1);

// The root the designed component keeps the settings under, stated here rather than taken from the
// design so that a change of it cannot pass unnoticed: on Windows the current user's, since an
// ordinary user cannot write the local machine's there. And the other roots.
#ifdef _WIN32
constexpr RegistryRoot kDesignRoot = RegistryRoot::CurrentUser;
#else
constexpr RegistryRoot kDesignRoot = RegistryRoot::LocalMachine;
#endif
// Leaves out the design's root, so four of the five remain, and the list follows the platform
// choice above without a second #ifdef.
std::vector<RegistryRoot> OtherRoots() {
    std::vector<RegistryRoot> others;
    for (const RegistryRoot root :
         {RegistryRoot::LocalMachine, RegistryRoot::ClassesRoot, RegistryRoot::CurrentUser,
          RegistryRoot::Users, RegistryRoot::CurrentConfig}) {
        if (root != kDesignRoot) {
            others.push_back(root);
        }
    }
    return others;
}
// Filled during start-up. kDesignRoot is a constant expression, so the function can rely on it at
// that time.
const std::vector<RegistryRoot> kOtherRoots = OtherRoots();

// Lays text out as registry string data: low byte first, closed by a two-byte zero. "a" becomes 61
// 00 00 00, four bytes and so as long as a dword, while "ab" takes six. The failure tests below
// depend on that difference in length.
std::vector<std::uint8_t> Utf16(std::u16string text) {
    std::vector<std::uint8_t> data;
    for (char16_t u : text) {
        data.push_back(static_cast<std::uint8_t>(u & 0xFF));
        data.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

// One call of the OnException handler. Sender is kept for comparing addresses and owns nothing.
struct Report {
    std::string Message;
    TPBRegistry* Sender;
    std::size_t OpenKeys;  // keys still open when the handler ran
};

class EasyRegistryTest : public ::testing::Test {
  protected:
    EasyRegistryTest() : registry(store) { ApplyEasyRegistry1Design(registry); }

    // Opt-in, since some tests need a component without a handler or with one of their own. The
    // open keys are counted inside the handler, because a count taken after the call could not
    // tell whether the key was closed before or after the report.
    void RecordReports() {
        registry.OnException = [this](const std::string& message, TPBRegistry* sender) {
            reports.push_back({message, sender, store->OpenKeyCount()});
        };
    }

    // Has to stay declared before registry: members are initialised in this order, and the
    // constructor hands the store to the component.
    std::shared_ptr<MemoryRegistryStore> store = std::make_shared<MemoryRegistryStore>();
    TEasyRegistry registry;
    std::vector<Report> reports;
};

// The parts are joined without trimming or escaping, so blanks survive and a backslash within a
// name adds a level. An empty section adds nothing, but an empty company, program or version still
// leaves its separator: with all four empty, "Software" is followed by four backslashes.
TEST(BuildKeyPathTest, JoinsTheNamesAsTheyAre) {
    struct Case {
        std::string Company, Program, Version, Section, Expected;
    };
    const Case cases[] = {
        {"Ferrowick", "MidiTronkel", "1.0", "Settings",
         "Software\\Ferrowick\\MidiTronkel\\1.0\\Settings\\"},
        {"Ferrowick", "MidiTronkel", "1.0", "", "Software\\Ferrowick\\MidiTronkel\\1.0\\"},
        {"", "MidiTronkel", "1.0", "Settings", "Software\\\\MidiTronkel\\1.0\\Settings\\"},
        {"", "", "", "", "Software\\\\\\\\"},
        {" A ", "B\\C", "1.0", " S ", "Software\\ A \\B\\C\\1.0\\ S \\"},
    };
    for (const Case& c : cases) {
        TEasyRegistry registry(std::make_shared<MemoryRegistryStore>());
        registry.CompanyName = c.Company;
        registry.ProgramName = c.Program;
        registry.ProgramVersion = c.Version;
        EXPECT_EQ(registry.BuildKeyPath(c.Section), c.Expected) << "section '" << c.Section << "'";
    }
}

TEST_F(EasyRegistryTest, FirstWriteCreatesEveryLevelAndStoresADword) {
    RecordReports();
    registry.WriteSetting("Settings", "FormTop", 120);

    // Starting from an empty store, the one write has to produce all five levels, not just the
    // last.
    for (const char* level : {"Software", "Software\\Ferrowick", "Software\\Ferrowick\\MidiTronkel",
                              "Software\\Ferrowick\\MidiTronkel\\1.0",
                              "Software\\Ferrowick\\MidiTronkel\\1.0\\Settings"}) {
        EXPECT_TRUE(store->HasKey(kDesignRoot, level)) << level;
    }
    auto value = store->FindValue(kDesignRoot, std::string(kSettingsKey), "FormTop");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->Name, "FormTop");
    EXPECT_EQ(value->Type, kRegDword);
    // 120 is 0x78, stored with the lowest byte first and padded to four bytes.
    EXPECT_EQ(value->Data, (std::vector<std::uint8_t>{0x78, 0, 0, 0}));
    for (const RegistryRoot other : kOtherRoots) {
        EXPECT_FALSE(store->HasKey(other, "Software")) << RegistryRootName(other);
    }
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(store->OpenKeyCount(), 0u);
    // The fallback of 100 differs from the stored 120, so a read that failed quietly would show
    // here.
    EXPECT_EQ(registry.ReadSetting("Settings", "FormTop", 100), 120);
}

// Covers both ends of the 32-bit range and the sign. 32767 is 0x7FFF and is stored as FF 7F 00 00;
// INT32_MIN is 0x80000000, so its 80 comes last. The fallback of 100 is not among the values, so
// it cannot pass for a successful read.
TEST_F(EasyRegistryTest, IntegersRoundTripAsTheirTwosComplement) {
    struct Case {
        std::int32_t Value;
        std::vector<std::uint8_t> Stored;
    };
    const Case cases[] = {
        {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {INT32_MIN, {0x00, 0x00, 0x00, 0x80}},
        {INT32_MAX, {0xFF, 0xFF, 0xFF, 0x7F}},
        {32767, {0xFF, 0x7F, 0x00, 0x00}},
        {0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        registry.WriteSetting("Settings", "FormLeft", c.Value);
        auto value = store->FindValue(kDesignRoot, std::string(kSettingsKey), "FormLeft");
        ASSERT_TRUE(value);
        EXPECT_EQ(value->Data, c.Stored) << c.Value;
        EXPECT_EQ(registry.ReadSetting("Settings", "FormLeft", 100), c.Value);
    }
}

// A missing section counts as "nothing saved yet": the caller's value comes back and the handler
// stays silent. This differs from a missing value in an existing section, which is reported.
// Comparing with a new RegistryTree shows that reading left no keys behind.
TEST_F(EasyRegistryTest, ReadOfAMissingSectionCreatesAndReportsNothing) {
    RecordReports();
    EXPECT_EQ(registry.ReadSetting("Settings", "FormTop", 100), 100);
    EXPECT_EQ(registry.ReadSetting("", "FormTop", -5), -5);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(store->Tree(kDesignRoot), RegistryTree());
    EXPECT_EQ(store->OpenKeyCount(), 0u);
}

TEST_F(EasyRegistryTest, NamesMatchWithoutRegardToCaseAndKeepTheirFirstSpelling) {
    registry.WriteSetting("Settings", "FormTop", 120);
    // Has to hit the value written above rather than add a second one. The number changes to 7,
    // but the spelling of the first write stays for both the value and its key.
    registry.WriteSetting("SETTINGS", "FORMTOP", 7);
    EXPECT_EQ(registry.ReadSetting("settings", "formtop", 100), 7);
    auto value = store->FindValue(kDesignRoot, std::string(kSettingsKey), "formtop");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->Name, "FormTop");
    // The key is looked up in capitals, and the last name of the path that PathOf returns shows
    // how the section is really spelled in the tree.
    const RegistryTree& tree = store->Tree(kDesignRoot);
    EXPECT_EQ(
        tree.PathOf(*tree.Find({"SOFTWARE", "FERROWICK", "MIDITRONKEL", "1.0", "SETTINGS"})).back(),
        "Settings");
}

TEST_F(EasyRegistryTest, EachRootKeyWritesBelowItsOwnRoot) {
    const std::pair<TRegRootKey, RegistryRoot> roots[] = {
        {bkHKEY_LOCAL_MACHINE, RegistryRoot::LocalMachine},
        {bkHKEY_CLASSES_ROOT, RegistryRoot::ClassesRoot},
        {bkHKEY_CURRENT_USER, RegistryRoot::CurrentUser},
        {bkHKEY_USERS, RegistryRoot::Users},
        {bkHKEY_CURRENT_CONFIG, RegistryRoot::CurrentConfig},
    };
    for (const auto& [key, root] : roots) {
        // A new store for each root, so that a value left by an earlier round cannot satisfy or
        // spoil the check below.
        auto own = std::make_shared<MemoryRegistryStore>();
        TEasyRegistry component(own);
        ApplyEasyRegistry1Design(component);
        // Comes after the design so that the root under test, not the one the design chose, is in
        // force for the write.
        component.SetRegistryRootKey(key);
        EXPECT_EQ(component.RegistryRootKey(), key);
        component.WriteSetting("Settings", "Device", 3);
        for (const auto& [otherKey, other] : roots) {
            // The value must be present below the chosen root and absent below the other four,
            // which makes 25 checks over the whole table.
            EXPECT_EQ(own->FindValue(other, std::string(kSettingsKey), "Device").has_value(),
                      other == root)
                << static_cast<int>(key) << " " << static_cast<int>(otherKey);
        }
    }
}

// Every refusal of the registry reaches OnException once, with the component as Sender, after
// the key has been closed again, and the caller goes on with its own value.
TEST_F(EasyRegistryTest, EachFailureIsReportedOnceWithItsMessage) {
    // Write chooses between WriteSetting and ReadSetting. Arrange is a plain function pointer, so
    // the lambdas in the table cannot capture anything.
    struct Case {
        const char* What;
        void (*Arrange)(MemoryRegistryStore&);
        bool Write;
        const char* Expected;
    };
    const std::string settings(kSettingsKey);
    // Static because the lambdas below have no captures and could not use an ordinary local such
    // as settings.
    static const std::string key(kSettingsKey);
    // The read rows tell two failures apart. Data that does not fit in four bytes fails as data
    // whatever its type, as with the six bytes of "ab" or the 8-byte dword. Four bytes of another
    // type, such as the text "a", fit but fail on the type.
    const Case cases[] = {
        {"missing value",
         [](MemoryRegistryStore& s) {
             s.PutValue(kDesignRoot, key, {"Device", kRegDword, {1, 0, 0, 0}});
         },
         false, "Failed to get data for 'FormTop'"},
        {"4-byte text",
         [](MemoryRegistryStore& s) {
             s.PutValue(kDesignRoot, key, {"FormTop", kRegSz, Utf16(u"a")});
         },
         false, "Invalid data type for 'FormTop'"},
        {"longer text",
         [](MemoryRegistryStore& s) {
             s.PutValue(kDesignRoot, key, {"FormTop", kRegSz, Utf16(u"ab")});
         },
         false, "Failed to get data for 'FormTop'"},
        {"4-byte binary",
         [](MemoryRegistryStore& s) {
             s.PutValue(kDesignRoot, key, {"FormTop", kRegBinary, {1, 2, 3, 4}});
         },
         false, "Invalid data type for 'FormTop'"},
        {"big-endian dword",
         [](MemoryRegistryStore& s) {
             s.PutValue(kDesignRoot, key, {"FormTop", 5, {0, 0, 0, 1}});
         },
         false, "Invalid data type for 'FormTop'"},
        {"8-byte dword",
         [](MemoryRegistryStore& s) {
             s.PutValue(kDesignRoot, key, {"FormTop", kRegDword, {1, 0, 0, 0, 0, 0, 0, 0}});
         },
         false, "Failed to get data for 'FormTop'"},
        {"query refused",
         [](MemoryRegistryStore& s) {
             // A perfectly readable value is stored first, so the refused query is the one
             // possible reason for the failure.
             s.PutValue(kDesignRoot, key, {"FormTop", kRegDword, {1, 0, 0, 0}});
             s.RefuseQuery = true;
         },
         false, "Failed to get data for 'FormTop'"},
        {"create refused", [](MemoryRegistryStore& s) { s.RefuseCreate = true; }, true,
         "Failed to create key Software\\Ferrowick\\MidiTronkel\\1.0\\Settings\\"},
        {"set refused", [](MemoryRegistryStore& s) { s.RefuseSet = true; }, true,
         "Failed to set data for 'FormTop'"},
    };
    for (const Case& c : cases) {
        auto own = std::make_shared<MemoryRegistryStore>();
        TEasyRegistry component(own);
        ApplyEasyRegistry1Design(component);
        std::vector<Report> seen;
        component.OnException = [&](const std::string& message, TPBRegistry* sender) {
            seen.push_back({message, sender, own->OpenKeyCount()});
        };
        c.Arrange(*own);
        if (c.Write) {
            component.WriteSetting("Settings", "FormTop", 120);
            // Holds for both write rows: after a refused create there is no key, and after a
            // refused set the key exists without the value.
            auto stored = own->FindValue(kDesignRoot, settings, "FormTop");
            EXPECT_FALSE(stored) << c.What << ": nothing may be written";
        } else {
            EXPECT_EQ(component.ReadSetting("Settings", "FormTop", 100), 100) << c.What;
        }
        // An ASSERT rather than an EXPECT, because the lines below index seen[0].
        ASSERT_EQ(seen.size(), 1u) << c.What;
        EXPECT_EQ(seen[0].Message, c.Expected) << c.What;
        EXPECT_EQ(seen[0].Sender, &component) << c.What;
        EXPECT_EQ(seen[0].OpenKeys, 0u) << c.What << ": the key is closed before the report";
        EXPECT_EQ(own->OpenKeyCount(), 0u) << c.What;
    }
}

// Creating succeeds here and the opening that follows is refused. The write then ends quietly with
// an empty key left behind, unlike a refused create or set, which reach the handler.
TEST_F(EasyRegistryTest, AKeyThatCannotBeOpenedAfterCreationIsLeftWithoutAReport) {
    RecordReports();
    store->RefuseOpen = true;
    registry.WriteSetting("Settings", "FormTop", 120);
    EXPECT_EQ(registry.ReadSetting("Settings", "FormTop", 100), 100);
    EXPECT_TRUE(store->HasKey(kDesignRoot, std::string(kSettingsKey)));
    EXPECT_FALSE(store->FindValue(kDesignRoot, std::string(kSettingsKey), "FormTop"));
    EXPECT_TRUE(reports.empty());
}

// A store may fail in ways of its own; its message is passed on like the registry's.
TEST_F(EasyRegistryTest, AnyOtherExceptionIsPassedOnWithItsOwnMessage) {
    // Throws from inside the store instead of returning a status code, and throws something other
    // than the registry's own exception type.
    class BrokenStore : public MemoryRegistryStore {
      public:
        std::int32_t CreateKey(RegistryRoot, const std::string&) override {
            throw std::runtime_error("store lost its mind");
        }
    };
    auto broken = std::make_shared<BrokenStore>();
    TEasyRegistry component(broken);
    ApplyEasyRegistry1Design(component);
    std::vector<std::string> seen;
    component.OnException = [&](const std::string& message, TPBRegistry*) {
        seen.push_back(message);
    };
    component.WriteSetting("Settings", "FormTop", 120);
    EXPECT_EQ(seen, std::vector<std::string>{"store lost its mind"});
}

// The handler's first exception is caught and handed to the handler again as a new failure, and
// the second one leaves the call. The prefix counts the rounds: the handler sees the plain
// message, then "handler: " plus that message, and the caller gets the prefix twice.
TEST_F(EasyRegistryTest, AHandlerThatThrowsIsCalledTwiceAndItsSecondExceptionReachesTheCaller) {
    std::vector<std::string> seen;
    registry.OnException = [&](const std::string& message, TPBRegistry*) {
        seen.push_back(message);
        throw std::runtime_error("handler: " + message);
    };

    store->RefuseCreate = true;
    try {
        registry.WriteSetting("Settings", "FormTop", 120);
        ADD_FAILURE() << "WriteSetting returned normally";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "handler: handler: Failed to create key "
                     "Software\\Ferrowick\\MidiTronkel\\1.0\\Settings\\");
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "handler: " + seen[0]);

    seen.clear();
    store->RefuseCreate = false;
    // Needed because a read from a missing section returns without a report. With the key in
    // place, the missing FormTop does reach the handler.
    registry.WriteSetting("Settings", "Device", 1);  // the key exists, FormTop does not
    seen.clear();
    EXPECT_THROW(registry.ReadSetting("Settings", "FormTop", 100), std::runtime_error);
    EXPECT_EQ(seen, (std::vector<std::string>{"Failed to get data for 'FormTop'",
                                              "handler: Failed to get data for 'FormTop'"}));
    // The key is closed even though an exception left ReadSetting.
    EXPECT_EQ(store->OpenKeyCount(), 0u);
}

TEST_F(EasyRegistryTest, AHandlerThatReturnsLetsTheOperationReturnNormally) {
    RecordReports();
    store->RefuseSet = true;
    EXPECT_NO_THROW(registry.WriteSetting("Settings", "FormTop", 120));
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(EasyRegistryTest, WithoutAHandlerNoFailureReachesTheCaller) {
    // Six bytes for FormTop and four for FormLeft, so the reads below fail once on the size and
    // once on the type; the third fails on a missing value.
    store->PutValue(kDesignRoot, std::string(kSettingsKey), {"FormTop", kRegSz, Utf16(u"ab")});
    store->PutValue(kDesignRoot, std::string(kSettingsKey), {"FormLeft", kRegSz, Utf16(u"a")});
    EXPECT_EQ(registry.ReadSetting("Settings", "FormTop", 100), 100);
    EXPECT_EQ(registry.ReadSetting("Settings", "FormLeft", 100), 100);
    EXPECT_EQ(registry.ReadSetting("Settings", "Missing", 100), 100);
    store->RefuseCreate = store->RefuseSet = store->RefuseQuery = true;
    EXPECT_NO_THROW(registry.WriteSetting("Settings", "Device", 2));
    EXPECT_EQ(registry.ReadSetting("Settings", "FormTop", 42), 42);
    // With creation allowed again, the next write gets past that step and fails at the refused set
    // instead.
    store->RefuseCreate = false;
    EXPECT_NO_THROW(registry.WriteSetting("Settings", "Device", 2));
    EXPECT_EQ(store->OpenKeyCount(), 0u);
}

TEST(PBRegistryLifecycleTest, OnCreateAndOnDestroyFireWithTheComponent) {
    auto store = std::make_shared<MemoryRegistryStore>();
    TPBRegistry* created = nullptr;
    TPBRegistry* destroyed = nullptr;
    long storeUsersAtDestroy = -1;
    {
        // The creation callback goes in through the constructor because it fires there; assigned
        // afterwards it would come too late. OnDestroy can be set on the finished object.
        auto component =
            std::make_unique<TEasyRegistry>(store, [&](TPBRegistry* sender) { created = sender; });
        EXPECT_EQ(created, component.get());
        component->OnDestroy = [&](TPBRegistry* sender) {
            destroyed = sender;
            // The handlers capture store by reference and so hold no share of it. A count of 1
            // therefore means that the test's own pointer is the last one left.
            storeUsersAtDestroy = store.use_count();
        };
        // Taken before reset, after which get() would return null. The address is compared, not
        // followed.
        TPBRegistry* address = component.get();
        component.reset();
        EXPECT_EQ(destroyed, address);
    }
    // The registry object, and with it its share of the store, is gone before OnDestroy runs.
    EXPECT_EQ(storeUsersAtDestroy, 1);
}

// Destructors are noexcept by default, so an exception that got out of one would end the whole
// test process. The component has to catch it before that.
TEST(PBRegistryLifecycleTest, AnExceptionFromOnDestroyDoesNotEscape) {
    auto component = std::make_unique<TEasyRegistry>(std::make_shared<MemoryRegistryStore>());
    component->OnDestroy = [](TPBRegistry*) { throw std::runtime_error("late"); };
    EXPECT_NO_THROW(component.reset());
}

// Uses the base component without a design or any call to SetRegistryRootKey. A TRegistry by
// itself starts at the current user, so the write shows whether the root really used agrees with
// the local machine the property names.
TEST(PBRegistryLifecycleTest, TheRootInEffectMatchesThePropertyBeforeAnyAssignment) {
    auto store = std::make_shared<MemoryRegistryStore>();
    TPBRegistry component(store);
    EXPECT_EQ(component.RegistryRootKey(), bkHKEY_LOCAL_MACHINE);
    component.WriteKeyInteger("Software\\X", "V", 1);
    EXPECT_TRUE(store->FindValue(RegistryRoot::LocalMachine, "Software\\X", "V"));
}

}  // namespace
}  // namespace mt
