// Ableton Link as the leader, on a fake session and fake clocks: the switch (off until the user
// turns it on), the tempo both ways and outside our range, the steps on the session's beat grid
// in 4/4 and 3/4, alone and with peers, a peer's tempo, start and stop, the output's latency, and
// the peers shown.
#include "conductor/LinkLeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conductor/Conductor.h"
#include "tests/support/ConductorFixture.h"
#include "tests/support/FakeLinkSession.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

// A way out with a JACK output's fixed latency, and the playback latency after it.
class LatentSender : public test::RecordingSender {
  public:
    std::uint64_t latencyFrames = 0;
    std::uint64_t playbackFrames = 0;
    bool FrameClockNow(FrameClock& clock) override {
        if (latencyFrames == 0) {
            return false;
        }
        clock = {48000, latencyFrames, playbackFrames};
        return true;
    }
};

class LinkLeading : public test::ConductorFixture<LatentSender> {
  protected:
    void SetUp() override {
        // Every step plays, so every step's Note On shows where it lay.
        for (auto& step : pattern.Steps) {
            step.Plays = true;
        }
        ++pattern.Steps[0].Octave;
        timer.enabled = false;
    }
    Conductor& Make(bool withLink = true) {
        MakeConductor(nullptr, withLink ? &link : nullptr);
        // The session's own tempo, so that joining changes nothing.
        conductor->SetTempo(120);
        return *conductor;
    }
    // Wakes the conductor when it asks to, until `until` on the due clock.
    void WakeUntil(DueTime until) {
        while (wakeup.due && *wakeup.due <= until) {
            due.now = std::max(due.now, *wakeup.due);
            conductor->Wake();
        }
        due.now = std::max(due.now, until);
    }
    std::vector<DueTime> NoteOns() const {
        std::vector<DueTime> times;
        for (const auto& m : sender.sent) {
            if ((m.status & 0xF0) == kNoteOnStatus) {
                times.push_back(m.due);
            }
        }
        return times;
    }
    std::int32_t Stored() const { return ConductorFixture::Stored(kSettingAbletonLink); }

    test::FakeLinkSession link;
};

// Nothing of Link runs until the user turns it on; on, it is remembered and joins; another leader
// or off leaves the session; a program without Link says so and stays off.
TEST_F(LinkLeading, TheSwitch) {
    Make();
    conductor->RestoreLeading();
    EXPECT_EQ(link.enables, 0);
    EXPECT_FALSE(link.enabled);

    conductor->Follow(LeaderMode::Link, true);
    EXPECT_TRUE(link.enabled);
    EXPECT_EQ(view.leader, LeaderMode::Link);
    EXPECT_EQ(Stored(), 1);

    conductor->Follow(LeaderMode::MidiClock, true);
    EXPECT_FALSE(link.enabled);
    EXPECT_EQ(Stored(), 0);

    // Stored on: the next start joins again.
    settings.SetSwitch(kSettingFollowMidiClock, false);
    settings.SetSwitch(kSettingAbletonLink, true);
    Make();
    conductor->RestoreLeading();
    EXPECT_TRUE(link.enabled);
    conductor->Follow(LeaderMode::Link, false);
    EXPECT_FALSE(link.enabled);
    EXPECT_EQ(Stored(), 0);
    EXPECT_TRUE(view.reports.empty());

    Make(false);
    conductor->Follow(LeaderMode::Link, true);
    EXPECT_EQ(view.leader, LeaderMode::Program);
    EXPECT_EQ(Stored(), 0);
    ASSERT_EQ(view.reports.size(), 1u);
    EXPECT_EQ(view.reports[0], "Ableton Link is off: this program was built without Ableton Link.");
}

// Our tempo becomes the session's (doubled below Link's range, played at half); a peer's shows to
// a tenth (halved above ours).
TEST_F(LinkLeading, TempoBothWays) {
    const struct Case {
        const char* name;
        bool ours;
        double given;
        double session;
        float shown;
        double share;
    } cases[] = {
        {"ours", true, 120.0, 120.0, 120.0f, 1.0},
        {"ours at the top", true, 512.0, 512.0, 512.0f, 1.0},
        {"ours below Link's range", true, 15.0, 30.0, 15.0f, 0.5},
        {"ours at Link's bottom", true, 20.0, 20.0, 20.0f, 1.0},
        {"a peer's, to a tenth", false, 133.37, 133.37, 133.4f, 1.0},
        {"a peer's at the top", false, 512.0, 512.0, 512.0f, 1.0},
        {"a peer's above ours", false, 600.0, 600.0, 300.0f, 0.5},
        {"a peer's at Link's top", false, 999.0, 999.0, 499.5f, 0.5},
        {"a peer's at Link's bottom", false, 20.0, 20.0, 20.0f, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        conductor->Follow(LeaderMode::Link, true);
        if (c.ours) {
            conductor->SetTempo(static_cast<float>(c.given));
        } else {
            link.PeerTempo(c.given, due.now);
            WakeUntil(due.now + 20ms);
        }
        EXPECT_NEAR(link.tempo, c.session, 0.01);
        EXPECT_FLOAT_EQ(view.tempo, c.shown);
        EXPECT_FLOAT_EQ(conductor->Tempo(), c.shown);
    }
}

// Each step on the session's beat grid: Play alone starts at once with beat 0 there; with peers
// on the next quantum boundary of theirs (the measure: 4 or 3 beats); every step a sixteenth of
// the session's beat, at its tempo, at half of it above ours.
TEST_F(LinkLeading, StepsOnTheSessionsGrid) {
    const struct Case {
        const char* name;
        std::uint8_t measure;
        std::size_t peers;
        double peerTempo;
        // The session's beat at the time of Play (with peers).
        double beatAtPlay;
        DueTime firstStep;
        DueTime stepLength;
    } cases[] = {
        {"alone in 4/4", 4, 0, 0, 0, 1s, 125ms},
        {"alone in 3/4", 3, 0, 0, 0, 1s, 125ms},
        // 5.5 beats at 120 BPM: the boundary at beat 8 is 1.25 s later, at 6 0.25 s.
        {"with peers in 4/4", 4, 2, 0, 5.5, 2250ms, 125ms},
        {"with peers in 3/4", 3, 1, 0, 5.5, 1250ms, 125ms},
        {"with peers on a boundary", 4, 1, 0, 8.0, 1s, 125ms},
        // 600 BPM, played at 300: a step every two sixteenths of the session's, 50 ms.
        {"a session above our range", 4, 1, 600, 5.5, 1s + 250ms, 50ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pattern.Measure = c.measure;
        sender.sent.clear();
        sender.places.clear();
        due.now = 0s;
        link = {};
        link.peers = c.peers;
        Make();
        conductor->Follow(LeaderMode::Link, true);
        if (c.peerTempo > 0) {
            link.PeerTempo(c.peerTempo, 0s);
            WakeUntil(10ms);
        }
        // The session's beat at 1 s is beatAtPlay.
        link.originTime = 1s;
        link.originBeat = c.beatAtPlay;
        due.now = 1s;
        conductor->Play();
        EXPECT_TRUE(link.playing);
        WakeUntil(c.firstStep + 40 * c.stepLength);
        const std::vector<DueTime> ons = NoteOns();
        ASSERT_GE(ons.size(), 40u);
        for (std::size_t k = 0; k < 40; ++k) {
            EXPECT_EQ(ons[k], c.firstStep + static_cast<std::int64_t>(k) * c.stepLength) << k;
        }
        // Step 0 of the pattern (an octave up) on every measure's first sixteenth.
        std::vector<std::uint8_t> notes;
        for (const auto& m : sender.sent) {
            if ((m.status & 0xF0) == kNoteOnStatus) {
                notes.push_back(m.data1);
            }
        }
        const std::size_t steps = c.measure * 4u;
        for (std::size_t k = 0; k < 40; ++k) {
            EXPECT_EQ(notes[k] == notes[0], k % steps == 0) << k;
        }
        conductor->Stop();
        EXPECT_FALSE(link.playing);
    }
}

// A peer's tempo change while playing: the next step is on the session's new grid (the beat kept
// where the change was), and so is every one after it.
TEST_F(LinkLeading, APeersTempoPlaysAtTheNextStep) {
    Make();
    conductor->Follow(LeaderMode::Link, true);
    due.now = 1s;
    conductor->Play();
    // Steps at 1 s + k x 125 ms; at 1.3 s (beat 0.6) a peer goes to 150 BPM: beat 0.75 (step 3)
    // lies 0.15 x 400 ms = 60 ms later, and the steps are 100 ms apart from there.
    WakeUntil(1300ms);
    link.PeerTempo(150, 1300ms);
    WakeUntil(2s);
    const std::vector<DueTime> ons = NoteOns();
    ASSERT_GE(ons.size(), 9u);
    const std::vector<DueTime> expected = {1000ms, 1125ms, 1250ms, 1360ms, 1460ms,
                                           1560ms, 1660ms, 1760ms, 1860ms};
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(ons[k], expected[k]) << k;
    }
    EXPECT_FLOAT_EQ(view.tempo, 150.0f);
    // And ours: the session takes it, the next step plays it.
    sender.sent.clear();
    due.now = 2s;
    conductor->SetTempo(100);
    EXPECT_NEAR(link.tempo, 100.0, 1e-9);
    WakeUntil(3s);
    const std::vector<DueTime> after = NoteOns();
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[1] - after[0], 150ms);
    EXPECT_EQ(after[2] - after[1], 150ms);
}

// A peer's start starts us on the next quantum boundary from its start time; its stop stops us
// at once, every note ended; our Stop stops the session.
TEST_F(LinkLeading, StartAndStopFromAPeer) {
    link.peers = 1;
    Make();
    conductor->Follow(LeaderMode::Link, true);
    link.originTime = 0s;
    link.originBeat = 1.0;
    // Started at 0.5 s (beat 2): the next boundary is beat 4, at 1.5 s.
    link.PeerPlaying(true, 500ms);
    WakeUntil(505ms);
    EXPECT_EQ(conductor->Engine().PlayState, kPlayStatePlay);
    EXPECT_TRUE(NoteOns().empty());
    WakeUntil(1600ms);
    std::vector<DueTime> ons = NoteOns();
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0], 1500ms);

    WakeUntil(1700ms);
    link.PeerPlaying(false, 1700ms);
    WakeUntil(1710ms);
    EXPECT_EQ(conductor->Engine().PlayState, kPlayStateStop);
    WakeUntil(3s);
    EXPECT_EQ(NoteOns().size(), 2u);  // 1.5 s and 1.625 s

    // Joined while it plays (our Play): from its next boundary, beat 12 at 5.5 s.
    link.PeerPlaying(true, 100ms);
    due.now = 4s;
    conductor->Play();
    WakeUntil(5600ms);
    ons = NoteOns();
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_EQ(ons[2], 5500ms);
    due.now = 6s;
    conductor->Stop();
    EXPECT_FALSE(link.playing);
    EXPECT_EQ(conductor->Engine().PlayState, kPlayStateStop);
}

// Link asks every peer to sound on the beat: each step is due one output latency early, and
// earlier by the playback latency after the output (a synthesizer's) where the way out tells it.
// Every step is placed by the session's host time, which the way out maps to its frames.
TEST_F(LinkLeading, OutputLatencyIsCompensated) {
    const struct Case {
        std::uint64_t latencyFrames;
        std::uint64_t playbackFrames;
        DueTime early;
    } cases[] = {
        {480, 0, 10ms},    // 10 ms at 48 kHz
        {480, 240, 15ms},  // and a synthesizer 5 ms after it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playbackFrames);
        sender = LatentSender{};
        sender.latencyFrames = c.latencyFrames;
        sender.playbackFrames = c.playbackFrames;
        due.now = 1s;
        Make();
        conductor->Follow(LeaderMode::Link, true);
        conductor->Play();
        WakeUntil(1500ms);
        const std::vector<DueTime> ons = NoteOns();
        ASSERT_GE(ons.size(), 3u);
        // Beat 0 is at Play: the first step is already late by the latency, and sent at once.
        EXPECT_EQ(ons[1], 1125ms - c.early);
        EXPECT_EQ(ons[2], 1250ms - c.early);
        ASSERT_EQ(sender.places.size(), sender.sent.size());
        for (const GridPosition& place : sender.places) {
            EXPECT_TRUE(place.HostTimed);
        }
        conductor.reset();
        link = test::FakeLinkSession{};
    }
}

// The peers show while Link leads, and not after.
TEST_F(LinkLeading, PeersShown) {
    Make();
    conductor->Follow(LeaderMode::Link, true);
    link.peers = 2;
    WakeUntil(due.now + 20ms);
    conductor->Follow(LeaderMode::Link, false);
    const std::vector<std::optional<std::size_t>> expected = {0u, 2u, std::nullopt};
    EXPECT_EQ(view.peers, expected);
}

}  // namespace
}  // namespace mt
