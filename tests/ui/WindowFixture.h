#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/FakeTime.h"
#include "tests/support/RecordingSender.h"
#include "ui/MidiTronkel.h"

namespace mt::test {

// A main window on fakes: recording sender, hand-moved clock, captured error reports and hooks.
// Timer1 is pushed an hour out so that only the ticks a test makes happen.
class WindowFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        window = std::make_unique<TMidiTronkel>(WindowServices{
            sender, clock, [this](const std::string& message) { reports.push_back(message); },
            [this] { ++helpCalls; }, [this] { ++donateCalls; }, [this] { ++terminateCalls; }});
        window->Timer1->setInterval(kFarAway);
    }

    void TearDown() override { window.reset(); }

    // Shows the window and waits until it can take events.
    void Show() {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // One tick through the timer's own binding, as Qt would deliver it.
    void Tick() { QMetaObject::invokeMethod(window->Timer1, "timeout", Qt::DirectConnection); }

    static constexpr int kFarAway = 3'600'000;

    RecordingSender sender;
    FakeClock clock;
    std::vector<std::string> reports;
    int helpCalls = 0;
    int donateCalls = 0;
    int terminateCalls = 0;
    std::unique_ptr<TMidiTronkel> window;
};

}  // namespace mt::test
