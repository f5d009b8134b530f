#include "midi/platform/synth/AudioDrivers.h"

#include <gtest/gtest.h>

#include <map>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

// The choice of the synthesizer's audio driver, with drivers of the test's own that fail in each
// way a real one does.
namespace mt {
namespace {

enum class Fake {
    kOpens,
    kRefuses,      // built in, but does not open (no server, no device)
    kThrows,       // cannot even try (no memory, no thread)
    kThrowsOther,  // throws something that is no std::exception: not ours to swallow
};

class FakeDrivers final : public AudioDriverOpener {
  public:
    explicit FakeDrivers(std::map<std::string, Fake> drivers) : drivers_(std::move(drivers)) {}

    bool Open(const std::string& name) override {
        tried.push_back(name);
        const auto found = drivers_.find(name);
        if (found == drivers_.end()) {
            return false;  // not a driver of this build
        }
        switch (found->second) {
            case Fake::kOpens:
                open.push_back(name);
                return true;
            case Fake::kRefuses:
                return false;
            case Fake::kThrows:
                throw std::bad_alloc();
            case Fake::kThrowsOther:
                throw 42;
        }
        return false;
    }

    std::vector<std::string> tried;
    std::vector<std::string> open;

  private:
    std::map<std::string, Fake> drivers_;
};

struct ChoiceCase {
    std::string name;
    std::vector<std::string> list;
    std::map<std::string, Fake> drivers;
    std::string chosen;
    std::vector<std::string> tried;
    friend void PrintTo(const ChoiceCase& c, std::ostream* out) { *out << c.name; }
};

class DriverChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(DriverChoice, TakesTheFirstThatOpensAndTriesNoFurther) {
    const ChoiceCase& c = GetParam();
    FakeDrivers drivers(c.drivers);
    EXPECT_EQ(OpenFirstDriver(c.list, drivers), c.chosen);
    EXPECT_EQ(drivers.tried, c.tried);
    // Exactly one driver is open after a choice, none after none.
    EXPECT_EQ(drivers.open.size(), c.chosen.empty() ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverChoice,
    ::testing::Values(
        ChoiceCase{"TheFirstOpens",
                   {"pulseaudio", "alsa", "jack"},
                   {{"pulseaudio", Fake::kOpens}, {"alsa", Fake::kOpens}},
                   "pulseaudio",
                   {"pulseaudio"}},
        ChoiceCase{"OneThatRefusesLeavesItToTheNext",
                   {"pulseaudio", "alsa", "jack"},
                   {{"pulseaudio", Fake::kRefuses}, {"alsa", Fake::kOpens}},
                   "alsa",
                   {"pulseaudio", "alsa"}},
        ChoiceCase{"OneNotBuiltInIsPassedOver",
                   {"wasapi", "dsound", "waveout"},
                   {{"dsound", Fake::kOpens}},
                   "dsound",
                   {"wasapi", "dsound"}},
        ChoiceCase{
            "OneThatThrowsCountsAsFailed",
            {"pulseaudio", "alsa", "jack"},
            {{"pulseaudio", Fake::kThrows}, {"alsa", Fake::kRefuses}, {"jack", Fake::kOpens}},
            "jack",
            {"pulseaudio", "alsa", "jack"}},
        ChoiceCase{"NoneOpens",
                   {"pulseaudio", "alsa", "jack"},
                   {{"pulseaudio", Fake::kRefuses}, {"alsa", Fake::kThrows}},
                   "",
                   {"pulseaudio", "alsa", "jack"}},
        ChoiceCase{"AnEmptyListOpensNothing", {}, {{"alsa", Fake::kOpens}}, "", {}},
        // A paused stream starts again through the driver it paused only.
        ChoiceCase{"OnlyTheOneNamed", {"jack"}, {{"alsa", Fake::kOpens}}, "", {"jack"}}),
    [](const auto& info) { return info.param.name; });

TEST(DriverChoice, WhatIsNoStandardExceptionIsNotSwallowed) {
    FakeDrivers drivers({{"alsa", Fake::kThrowsOther}, {"jack", Fake::kOpens}});
    EXPECT_THROW(OpenFirstDriver({"alsa", "jack"}, drivers), int);
    EXPECT_TRUE(drivers.open.empty());
}

}  // namespace
}  // namespace mt
