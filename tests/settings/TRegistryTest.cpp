/*
 * Checks how TRegistry keeps its one open key, and the rules of the in-memory store beneath it.
 * The tests create and open keys through the registry, then see what relative paths, failed opens
 * and a change of root do to the open key, with the store's count of open keys showing whether a
 * handle was left behind. A failed OpenKey answers false, while a failed create, read or write
 * throws ERegistryException. The last two tests call the store directly and check its status
 * codes.
 */
#include <gtest/gtest.h>

#include <memory>

#include "settings/ERegistryException.h"
#include "settings/MemoryRegistryStore.h"
#include "settings/TRegistry.h"

namespace mt {
namespace {

class RegistryTest : public ::testing::Test {
  protected:
    // Declared before registry, whose initialiser passes it on.
    std::shared_ptr<MemoryRegistryStore> store = std::make_shared<MemoryRegistryStore>();
    TRegistry registry{store};
};

TEST_F(RegistryTest, StartsAtTheCurrentUserWithFullAccessAndNoKey) {
    EXPECT_EQ(registry.RootKey(), RegistryRoot::CurrentUser);
    EXPECT_EQ(registry.Access(), kKeyAllAccess);
    EXPECT_FALSE(registry.HasCurrentKey());
}

TEST_F(RegistryTest, PathsAreRelativeToTheOpenKeyUnlessTheyStartWithABackslash) {
    registry.CreateKey("Software\\A");
    ASSERT_TRUE(registry.OpenKey("Software"));
    EXPECT_EQ(registry.CurrentPath(), "Software");

    EXPECT_TRUE(registry.CreateKey("B\\C"));
    EXPECT_TRUE(registry.CreateKey("\\Top"));
    EXPECT_TRUE(store->HasKey(RegistryRoot::CurrentUser, "Software\\B\\C"));
    EXPECT_TRUE(store->HasKey(RegistryRoot::CurrentUser, "Top"));
    EXPECT_FALSE(store->HasKey(RegistryRoot::CurrentUser, "Software\\Top"));
    // Creating leaves the open key as it was.
    EXPECT_EQ(registry.CurrentPath(), "Software");
    EXPECT_EQ(store->OpenKeyCount(), 1u);

    // Resolved against the open "Software", this gives "Software\A". The count stays at 1 because
    // the former key is closed when the new one takes its place.
    ASSERT_TRUE(registry.OpenKey("A"));
    EXPECT_EQ(registry.CurrentPath(), "Software\\A");
    EXPECT_EQ(store->OpenKeyCount(), 1u);
    registry.CloseKey();
    EXPECT_EQ(store->OpenKeyCount(), 0u);
}

TEST_F(RegistryTest, OpeningNeverCreatesAndAFailedOpenKeepsTheOpenKey) {
    registry.CreateKey("Software");
    ASSERT_TRUE(registry.OpenKey("Software"));
    EXPECT_FALSE(registry.OpenKey("\\Missing\\Key"));
    EXPECT_FALSE(store->HasKey(RegistryRoot::CurrentUser, "Missing"));
    EXPECT_EQ(registry.CurrentPath(), "Software");
    // "\Software" does exist, so this open fails through the refusal alone, where the one above
    // failed on a missing key.
    store->RefuseOpen = true;
    EXPECT_FALSE(registry.OpenKey("\\Software"));
    EXPECT_TRUE(registry.HasCurrentKey());
}

TEST_F(RegistryTest, ChoosingAnotherRootClosesTheOpenKey) {
    registry.CreateKey("Software");
    ASSERT_TRUE(registry.OpenKey("Software"));
    // Choosing the root already in effect changes nothing, so the open key survives; the move to
    // another root below closes it.
    registry.SetRootKey(RegistryRoot::CurrentUser);
    EXPECT_TRUE(registry.HasCurrentKey());
    registry.SetRootKey(RegistryRoot::LocalMachine);
    EXPECT_FALSE(registry.HasCurrentKey());
    EXPECT_EQ(store->OpenKeyCount(), 0u);
    EXPECT_FALSE(registry.OpenKey("Software"));  // it lives below the other root
}

TEST_F(RegistryTest, ReadingOrWritingWithoutAnOpenKeyFails) {
    EXPECT_THROW(registry.WriteInteger("V", 1), ERegistryException);
    try {
        registry.ReadInteger("V");
        ADD_FAILURE() << "no exception";
    } catch (const ERegistryException& error) {
        EXPECT_STREQ(error.what(), "Failed to get data for 'V'");
    }
}

TEST_F(RegistryTest, TheCreateMessageNamesThePathAsItWasPassed) {
    store->RefuseCreate = true;
    try {
        // The leading and trailing backslashes must turn up in the message unchanged, although the
        // leading one is not part of the path the store accepts.
        registry.CreateKey("\\Software\\X\\");
        ADD_FAILURE() << "no exception";
    } catch (const ERegistryException& error) {
        EXPECT_STREQ(error.what(), "Failed to create key \\Software\\X\\");
    }
}

TEST_F(RegistryTest, TheStoreRefusesAPathThatStartsWithABackslash) {
    RegistryKeyHandle key = 0;
    // A leading backslash has a meaning for TRegistry, which resolves it before calling the store.
    // Passed straight to the store, it is a bad path for creating and opening alike.
    EXPECT_EQ(store->CreateKey(RegistryRoot::CurrentUser, "\\Software"), kRegistryBadPathname);
    EXPECT_EQ(store->OpenKey(RegistryRoot::CurrentUser, "\\Software", kKeyAllAccess, key),
              kRegistryBadPathname);
    // Doubled and trailing backslashes are no levels of their own.
    EXPECT_EQ(store->CreateKey(RegistryRoot::CurrentUser, "Software\\\\A\\\\"), kRegistryOk);
    EXPECT_TRUE(store->HasKey(RegistryRoot::CurrentUser, "Software\\A"));
    EXPECT_EQ(store->Tree(RegistryRoot::CurrentUser).KeyCount(), 3u);  // root, Software, A
}

TEST_F(RegistryTest, AQueryTellsTheSizeATooSmallBufferWouldNeed) {
    store->PutValue(RegistryRoot::CurrentUser, "K", {"V", kRegBinary, {1, 2, 3, 4, 5, 6}});
    RegistryKeyHandle key = 0;
    ASSERT_EQ(store->OpenKey(RegistryRoot::CurrentUser, "K", kKeyAllAccess, key), kRegistryOk);
    // Four bytes are too few for the six stored. The nines show that the buffer is left alone,
    // while type and size are still filled in.
    std::uint8_t buffer[4] = {9, 9, 9, 9};
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(store->QueryValue(key, "v", buffer, type, size), kRegistryMoreData);
    EXPECT_EQ(type, kRegBinary);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(store->QueryValue(key, "W", buffer, type, size), kRegistryFileNotFound);
    EXPECT_EQ(store->CloseKey(key), kRegistryOk);
    // A handle is valid for one close; the second attempt gets an error code.
    EXPECT_EQ(store->CloseKey(key), kRegistryInvalidHandle);
}

}  // namespace
}  // namespace mt
