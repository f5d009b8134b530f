#include "system/SessionDirtiness.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace mt {
namespace {

// What the manager hears for a sequence of events: "d" for is_dirty, "c" for is_clean.
std::string Told(const std::string& events) {
    std::string told;
    SessionDirtiness dirtiness([&told](bool dirty) { told += dirty ? 'd' : 'c'; });
    for (const char event : events) {
        switch (event) {
            case 'o':
                dirtiness.Opened();
                break;
            case 'e':
                dirtiness.Changed();
                break;
            case 's':
                dirtiness.Saved();
                break;
            default:
                throw std::invalid_argument("unknown event");
        }
    }
    return told;
}

TEST(SessionDirtiness, TellsEachChangeOfStateOnceAndNeverTheSameTwiceInARow) {
    struct Case {
        const char* events;  // o: opened, e: edited, s: saved
        const char* told;
    };
    const std::vector<Case> cases = {
        {"o", ""},              // a fresh session is clean on both sides
        {"oe", "d"},            // the first change after the open
        {"oeee", "d"},          // later changes say nothing new
        {"oees", "dc"},         // a save makes it clean
        {"oesss", "dc"},        // saving a clean session again tells nothing
        {"oeseses", "dcdcdc"},  // every change after a save is told again
        {"os", "c"},            // a save right after the open: the manager hears it is clean
        {"oeo", "dc"},          // a switch away from unsaved changes: clean again
        {"oeoe", "dcd"},        // and the next change in the new session is told
        {"oo", ""},             // switching while clean tells nothing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Told(c.events), c.told) << "events " << c.events;
    }
}

TEST(SessionDirtiness, KnowsWhetherThereAreUnsavedChanges) {
    SessionDirtiness dirtiness([](bool) {});
    dirtiness.Opened();
    EXPECT_FALSE(dirtiness.Dirty());
    dirtiness.Changed();
    EXPECT_TRUE(dirtiness.Dirty());
    dirtiness.Saved();
    EXPECT_FALSE(dirtiness.Dirty());
    dirtiness.Changed();
    dirtiness.Opened();
    EXPECT_FALSE(dirtiness.Dirty());
}

TEST(SessionDirtiness, AMessageThatCouldNotBeSentIsSentAgainAtTheNextChance) {
    std::vector<bool> told;
    bool refuse = true;
    SessionDirtiness dirtiness([&](bool dirty) {
        if (refuse) {
            throw std::runtime_error("unreachable");
        }
        told.push_back(dirty);
    });
    dirtiness.Opened();
    EXPECT_THROW(dirtiness.Changed(), std::runtime_error);
    refuse = false;
    dirtiness.Changed();
    EXPECT_EQ(told, std::vector<bool>{true});
}

}  // namespace
}  // namespace mt
