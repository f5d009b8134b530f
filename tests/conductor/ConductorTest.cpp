// Who decides playing, on fake clocks: the leader switches, Play, Stop and Tap under each
// leader, the tempo given to the transport, the one wake-up, the panic and MIDI learn.
#include "conductor/Conductor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sequencer/ClockFollower.h"
#include "sequencer/TransportFollower.h"
#include "tests/support/ConductorFixture.h"
#include "tests/support/FakeTransport.h"

namespace mt {
namespace {

using test::FakeTransport;

using test::FakeDueClock;
using test::FakeWakeup;
using test::RecordingView;

MidiInputMessage Message(std::uint8_t status, std::uint8_t data1 = 0, std::uint8_t data2 = 0,
                         DueTime arrival = DueTime(0)) {
    MidiInputMessage message;
    message.Status = status;
    message.Data1 = data1;
    message.Data2 = data2;
    message.Arrival = arrival;
    return message;
}

class Conducting : public test::ConductorFixture<> {
  protected:
    void SetUp() override {
        pattern.Steps[0].Plays = true;
        timer.enabled = false;
    }
    // A conductor with the system's transport, or without one (Windows).
    Conductor& Make(bool withTransport = true) {
        return MakeConductor(withTransport ? &transport : nullptr, nullptr);
    }
    // Wakes the conductor when it asks to, until done says so (or it asks no more).
    template <typename Done>
    void WakeUntil(Done&& done) {
        for (int i = 0; i < 1000 && !done() && wakeup.due; ++i) {
            due.now = std::max(due.now, *wakeup.due);
            conductor->Wake();
        }
    }
    std::size_t Sent(std::uint8_t status) const {
        return static_cast<std::size_t>(
            std::count_if(sender.sent.begin(), sender.sent.end(),
                          [status](const test::SentMessage& m) { return m.status == status; }));
    }

    FakeTransport transport;
};

// One leader at a time, whatever the order the switches are toggled in; a switch that cannot be
// on says why and is stored off, and the leader that gave way is stored off too.
TEST_F(Conducting, OneLeaderAtATime) {
    struct Step {
        LeaderMode mode;
        bool on;
    };
    const struct Case {
        const char* name;
        bool withTransport;
        bool reachable;
        std::vector<Step> steps;
        LeaderMode leading;
        std::int32_t storedTransport;
        std::int32_t storedClock;
        bool typable;
        std::vector<std::string> reports;
    } cases[] = {
        {"the transport",
         true,
         true,
         {{LeaderMode::JackTransport, true}},
         LeaderMode::JackTransport,
         1,
         -1,
         true,
         {}},
        {"the clock",
         true,
         true,
         {{LeaderMode::MidiClock, true}},
         LeaderMode::MidiClock,
         -1,
         1,
         false,
         {}},
        {"the clock after the transport",
         true,
         true,
         {{LeaderMode::JackTransport, true}, {LeaderMode::MidiClock, true}},
         LeaderMode::MidiClock,
         0,
         1,
         false,
         {}},
        {"the transport after the clock",
         true,
         true,
         {{LeaderMode::MidiClock, true}, {LeaderMode::JackTransport, true}},
         LeaderMode::JackTransport,
         1,
         0,
         true,
         {}},
        {"off again",
         true,
         true,
         {{LeaderMode::MidiClock, true}, {LeaderMode::MidiClock, false}},
         LeaderMode::Program,
         -1,
         0,
         true,
         {}},
        {"the program again",
         true,
         true,
         {{LeaderMode::JackTransport, true}, {LeaderMode::Program, true}},
         LeaderMode::Program,
         0,
         -1,
         true,
         {}},
        {"no server",
         true,
         false,
         {{LeaderMode::JackTransport, true}},
         LeaderMode::Program,
         0,
         -1,
         true,
         {"Follow JACK Transport is off: No JACK server is running."}},
        {"no transport on this system: the clock stays",
         false,
         true,
         {{LeaderMode::MidiClock, true}, {LeaderMode::JackTransport, true}},
         LeaderMode::MidiClock,
         0,
         1,
         false,
         {"Follow JACK Transport is off: this system has no JACK transport."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store = std::make_shared<MemoryRegistryStore>();
        settings = ProgramSettings(store);
        view = RecordingView{};
        transport = FakeTransport{};
        transport.reachable = c.reachable;
        Conductor& playing = Make(c.withTransport);
        playing.SetTempo(100.0f);
        for (const Step& step : c.steps) {
            playing.Follow(step.mode, step.on);
        }
        EXPECT_EQ(playing.Leading(), c.leading);
        EXPECT_EQ(view.leader, c.leading);
        EXPECT_EQ(Stored(kSettingFollowJackTransport), c.storedTransport);
        EXPECT_EQ(Stored(kSettingFollowMidiClock), c.storedClock);
        EXPECT_EQ(view.typable, c.typable);
        EXPECT_EQ(view.reports, c.reports);
        EXPECT_EQ(transport.watching, c.leading == LeaderMode::JackTransport);
        EXPECT_EQ(playing.MidiClockFollower().Enabled(), c.leading == LeaderMode::MidiClock);
        if (c.leading != LeaderMode::Program) {
            EXPECT_FALSE(timer.enabled) << "the leader plays the program, not its timer";
        }
        EXPECT_EQ(timer.interval, IntervalForBpm(100.0f));
    }
}

// Play, Stop and Tap are the leader's: the program's own engine, the transport's start and stop,
// a clock that is not ours to start or tap.
TEST_F(Conducting, PlayStopAndTapAreTheLeaders) {
    const struct Case {
        LeaderMode leader;
        bool enginePlays;
        int transportStarts;
        int transportStops;
        float tempoAfterTaps;
    } cases[] = {
        {LeaderMode::Program, true, 0, 0, 120.0f},
        {LeaderMode::JackTransport, false, 1, 1, 120.0f},
        {LeaderMode::MidiClock, false, 0, 0, 100.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.leader));
        transport = FakeTransport{};
        Conductor& playing = Make();
        playing.SetTempo(100.0f);
        if (c.leader != LeaderMode::Program) {
            playing.Follow(c.leader, true);
        }
        view.playAsks = 0;
        playing.Play();
        EXPECT_EQ(view.playAsks, 1);
        EXPECT_EQ(playing.Engine().PlayState == kPlayStatePlay, c.enginePlays);
        EXPECT_EQ(transport.starts, c.transportStarts);
        playing.Stop();
        EXPECT_NE(playing.Engine().PlayState, kPlayStatePlay);
        EXPECT_EQ(transport.stops, c.transportStops);
        // Two taps half a second apart: 120 BPM where the tempo is ours.
        clock.now = 100'000;
        playing.Tap();
        clock.now += 500;
        playing.Tap();
        EXPECT_EQ(playing.Tempo(), c.tempoAfterTaps);
        EXPECT_EQ(view.tempo, c.tempoAfterTaps);
    }
}

// Play reaches the device through the MIDI clock between the engine and it, the clock sent or
// not: the device opens, and gets ready, a step before its first note.
TEST_F(Conducting, PlayTellsTheDeviceAStepBeforeItsFirstNote) {
    Conductor& playing = Make();
    for (const bool clockOn : {false, true}) {
        SCOPED_TRACE(clockOn);
        playing.SetSendClock(clockOn);
        sender.playStarts = 0;
        playing.Play();
        EXPECT_EQ(sender.playStarts, 1);
        playing.Stop();
    }
}

// The tempo is a value of the program's: clamped, shown, the timer's interval, and with the
// measure given to the transport as its master; a master's tempo followed is not ours to give.
TEST_F(Conducting, TheTempoIsOursToGiveUnlessAnotherMasterGivesIt) {
    Conductor& playing = Make();
    playing.SetTempoMaster(true);
    ASSERT_TRUE(transport.master);
    EXPECT_TRUE(view.master);
    EXPECT_EQ(Stored(kSettingJackTempoMaster), 1);
    playing.SetTempo(700.0f);
    EXPECT_EQ(playing.Tempo(), kMaxBpm);
    EXPECT_EQ(view.tempo, kMaxBpm);
    EXPECT_EQ(timer.interval, IntervalForBpm(kMaxBpm));
    playing.SetMeasure(3);
    EXPECT_EQ(transport.tempo.BeatsPerMinute, 512.0);
    EXPECT_EQ(transport.tempo.BeatsPerBar, 3);

    // Another program takes the master's place and gives 140 while we follow it.
    transport.master = false;
    transport.otherMaster = true;
    transport.masterBpm = 140;
    playing.Follow(LeaderMode::JackTransport, true);
    transport.rolling = true;
    transport.Cycle();
    due.now = transport.latest.CycleTime;
    playing.Wake();
    EXPECT_NEAR(view.tempo, 140.0f, 0.01);
    playing.SetMeasure(4);
    EXPECT_EQ(transport.tempo.BeatsPerMinute, 512.0) << "its tempo is not given back";

    // Asked while another is the master, the program says so; asked again, it takes its place.
    playing.SetTempoMaster(false);
    playing.SetTempoMaster(true);
    EXPECT_FALSE(transport.master);
    ASSERT_EQ(view.reports.size(), 1u);
    EXPECT_EQ(view.reports[0],
              "JACK Tempo Master is off: Another program is the JACK timebase master. Choose "
              "\"JACK Tempo Master\" again to take its place.");
    EXPECT_EQ(Stored(kSettingJackTempoMaster), 0);
    playing.SetTempoMaster(true);
    EXPECT_TRUE(transport.master);
}

// Everything timed on the sync side shares one wake-up: the clock's pulses between steps and the
// leader's looks, each done when it is due.
TEST_F(Conducting, OneWakeupForThePulsesAndTheLeadersLooks) {
    Conductor& playing = Make();
    playing.SetSendClock(true);
    EXPECT_TRUE(view.sendClock);
    EXPECT_EQ(Stored(kSettingSendMidiClock), 1);
    playing.Play();
    EXPECT_FALSE(wakeup.due) << "no pulse is owed before the first step";
    playing.Tick(DueTime(0));
    ASSERT_TRUE(wakeup.due);
    // 90 BPM: a step of 167 ms, a pulse every sixth of it.
    EXPECT_EQ(*wakeup.due, playing.Clock().NextPulse());
    const std::size_t pulses = Sent(kTimingClockStatus);
    due.now = *wakeup.due;
    playing.Wake();
    EXPECT_EQ(Sent(kTimingClockStatus), pulses + 1);
    playing.Stop();
    EXPECT_FALSE(wakeup.due);

    // Following the transport, the wake-up looks at it: rolling starts playing, a server gone
    // stops it and says so once.
    playing.Follow(LeaderMode::JackTransport, true);
    ASSERT_TRUE(wakeup.due);
    EXPECT_LE(*wakeup.due, due.now + TransportFollower::kPollInterval);
    transport.rolling = true;
    transport.Cycle();
    due.now = std::max(*wakeup.due, transport.latest.CycleTime);
    playing.Wake();
    EXPECT_TRUE(playing.Follower()->Playing());
    transport.reachable = false;
    WakeUntil([&] { return !view.reports.empty(); });
    EXPECT_FALSE(playing.Follower()->Playing());
    EXPECT_EQ(view.reports,
              std::vector<std::string>{"Playing stopped: the JACK server has stopped."});
}

// The clock on the input plays the program through the conductor, its tempo shown and given to
// the transport as our master's.
TEST_F(Conducting, TheInputsClockLeadsAndItsTempoGoesToTheTransport) {
    Conductor& playing = Make();
    playing.SetTempoMaster(true);
    playing.Follow(LeaderMode::MidiClock, true);
    DueTime at{0};
    const DueTime pulse = std::chrono::nanoseconds(60'000'000'000LL / (150 * 24));
    playing.FollowInput(Message(kClockStartStatus, 0, 0, at));
    for (int i = 0; i < 48; ++i) {
        at += pulse;
        playing.FollowInput(Message(kTimingClockStatus, 0, 0, at));
    }
    EXPECT_EQ(playing.Engine().PlayState, kPlayStatePlay);
    EXPECT_NEAR(view.tempo, 150.0f, 0.05);
    EXPECT_NEAR(transport.tempo.BeatsPerMinute, 150.0, 0.05);
    // It stops arriving: the wake-up comes where it would have stopped, and playing stops.
    WakeUntil([&] { return playing.Engine().PlayState != kPlayStatePlay; });
    EXPECT_NE(playing.Engine().PlayState, kPlayStatePlay);
    // Off again, the tempo is the program's to type once more.
    playing.Follow(LeaderMode::MidiClock, false);
    EXPECT_TRUE(view.typable);
    EXPECT_EQ(timer.interval, IntervalForBpm(view.tempo));
}

// Stop twice within half a second is a panic: All Notes Off on every channel of the device.
TEST_F(Conducting, StopTwiceWithinHalfASecondIsAPanic) {
    const struct Case {
        std::int64_t apartMs;
        std::size_t allNotesOff;
    } cases[] = {{100, 16}, {500, 16}, {501, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.apartMs);
        sender.sent.clear();
        Conductor& playing = Make();
        playing.StopPressed(10'000);
        playing.StopPressed(10'000 + c.apartMs);
        EXPECT_EQ(Sent(0xB0) + Sent(0xB9), c.allNotesOff == 16 ? 2u : 0u);
        const auto notesOff = std::count_if(
            sender.sent.begin(), sender.sent.end(),
            [](const test::SentMessage& m) { return (m.status & 0xF0) == 0xB0 && m.data1 == 123; });
        EXPECT_EQ(static_cast<std::size_t>(notesOff), c.allNotesOff);
    }
}

// MIDI learn binds the next pad pressed, remembers it, and the pad then acts as its control, at
// the time it arrived; one pad, one control.
TEST_F(Conducting, ALearnedPadActsAsItsControl) {
    Conductor& playing = Make();
    playing.LearnMidiControl(Remote::Play);
    EXPECT_EQ(playing.Learning(), Remote::Play);
    playing.HandleInputMessage(Message(0x99, 36, 100));
    EXPECT_FALSE(playing.Learning());
    EXPECT_EQ(settings.Text(kSettingRemotePlay), "Note 10 36");
    playing.HandleInputMessage(Message(0x99, 36, 100));
    EXPECT_EQ(playing.Engine().PlayState, kPlayStatePlay);

    // The same pad learned for Tap BPM leaves Play; taps are taken at their arrival.
    playing.LearnMidiControl(Remote::TapBpm);
    playing.HandleInputMessage(Message(0x99, 36, 100));
    EXPECT_FALSE(playing.Binding(Remote::Play));
    EXPECT_EQ(settings.Text(kSettingRemotePlay), "");
    playing.HandleInputMessage(Message(0x99, 36, 100, std::chrono::milliseconds(200'000)));
    playing.HandleInputMessage(Message(0x99, 36, 100, std::chrono::milliseconds(200'400)));
    EXPECT_EQ(playing.Tempo(), 150.0f);

    // The next run finds the binding again.
    Conductor& next = Make();
    next.RestoreBindings();
    EXPECT_EQ(next.Binding(Remote::TapBpm), RemoteBinding::FromSetting("Note 10 36"));
}

// At start-up the stored switches are taken without being written back: a transport that cannot
// be reached now is followed again in the next run.
TEST_F(Conducting, StartUpTakesTheStoredSwitchesWithoutWritingThemBack) {
    settings.SetSwitch(kSettingSendMidiClock, true);
    settings.SetSwitch(kSettingFollowJackTransport, true);
    settings.SetSwitch(kSettingJackTempoMaster, true);
    transport.reachable = false;
    Conductor& playing = Make();
    playing.RestoreSendClock();
    playing.RestoreLeading();
    EXPECT_TRUE(playing.SendsClock());
    EXPECT_EQ(playing.Leading(), LeaderMode::Program);
    EXPECT_EQ(view.reports.size(), 2u);
    EXPECT_EQ(Stored(kSettingFollowJackTransport), 1);
    EXPECT_EQ(Stored(kSettingJackTempoMaster), 1);

    // Both followers stored on (by hand): the clock, the later, leads, and the transport is
    // stored off as it gives way.
    transport.reachable = true;
    settings.SetSwitch(kSettingFollowMidiClock, true);
    Conductor& again = Make();
    again.RestoreLeading();
    EXPECT_EQ(again.Leading(), LeaderMode::MidiClock);
    EXPECT_EQ(Stored(kSettingFollowJackTransport), 0);
}

// The Play/Stop key plays while stopped and stops while playing, under the program and under a
// clock that leads.
TEST_F(Conducting, ThePlayStopKeyGoesBothWays) {
    Conductor& c = Make();
    c.PlayOrStop();
    EXPECT_TRUE(c.Playing());
    c.Tick(kDueNow);
    EXPECT_EQ(Sent(0x90), 1u);
    c.PlayOrStop();
    EXPECT_FALSE(c.Playing());
    EXPECT_EQ(Sent(0x80), 1u);
    // Stop, Play, Stop in quick succession is no panic.
    c.PlayOrStop();
    c.PlayOrStop();
    EXPECT_FALSE(c.Playing());
    EXPECT_EQ(Sent(0xB0), 0u);

    c.Follow(LeaderMode::MidiClock, true);
    c.FollowInput(Message(0xFA));
    c.PlayOrStop();  // stops the clock's playing...
    EXPECT_FALSE(c.MidiClockFollower().Playing());
    c.PlayOrStop();  // ...and joins it again
    EXPECT_TRUE(c.MidiClockFollower().Playing());
}

// "Exact Note Lengths": remembered, taken at start-up, and each note's end is a wake-up of its
// own: the Note Off goes at its time, not at the next tick.
TEST_F(Conducting, ExactNoteLengthsEndEachNoteAtItsWakeUp) {
    {
        Conductor& c = Make();
        c.RestoreExactLengths();
        EXPECT_EQ(c.Lengths(), NoteLengths::AtTicks);
        c.SetExactLengths(true);
        EXPECT_EQ(Stored(kSettingExactNoteLengths), 1);
    }
    Conductor& c = Make();
    c.RestoreExactLengths();
    ASSERT_EQ(c.Lengths(), NoteLengths::Exact);
    pattern.Steps[0].Duration = 1;  // 50 ms
    c.Play();
    due.now = std::chrono::seconds(3);
    c.Tick(due.now);
    ASSERT_EQ(wakeup.due, due.now + std::chrono::milliseconds(50));
    WakeUntil([this] { return Sent(0x80) > 0; });
    ASSERT_EQ(Sent(0x80), 1u);
    EXPECT_EQ(sender.sent.back().due, std::chrono::seconds(3) + std::chrono::milliseconds(50));
    c.SetExactLengths(false);
    EXPECT_EQ(Stored(kSettingExactNoteLengths), 0);
}

// The channel is remembered between runs; transposition follows the input's keys while its
// switch is on, and goes back to 0 when it goes off.
TEST_F(Conducting, TheChannelIsRememberedAndTheInputsKeysTranspose) {
    {
        Conductor& c = Make();
        c.RestoreChannel();
        EXPECT_EQ(view.channel, 0);
        c.SetChannel(9);
        EXPECT_EQ(Stored(kSettingMidiChannel), 10);
    }
    Conductor& c = Make();
    c.RestoreChannel();
    EXPECT_EQ(view.channel, 9);
    EXPECT_EQ(c.Engine().Channel(), 9);

    c.HandleInputMessage(Message(0x90, 67, 100));
    EXPECT_EQ(c.Engine().Transpose(), 0);  // the switch is off
    c.SetTransposeFromInput(true);
    EXPECT_EQ(Stored(kSettingTransposeFromInput), 1);
    c.HandleInputMessage(Message(0x90, 67, 100));
    c.HandleInputMessage(Message(0x80, 67, 0));
    c.HandleInputMessage(Message(0x90, 55, 0));  // a Note Off by another name
    EXPECT_EQ(c.Engine().Transpose(), 7);
    EXPECT_EQ(view.transpose, 7);
    c.Play();
    due.now = std::chrono::seconds(3);
    c.Tick(due.now);
    EXPECT_EQ(sender.sent.back(), (test::SentMessage{0, 0x99, 67, 64, due.now}));
    c.SetTransposeFromInput(false);
    EXPECT_EQ(c.Engine().Transpose(), 0);
    EXPECT_FALSE(view.transposing);
}

// A swung note waits for the conductor's wake-up; the MIDI clock's pulses stay straight.
TEST_F(Conducting, ASwungNoteComesAtItsWakeUpAndTheClockStaysStraight) {
    Conductor& c = Make();
    c.SetSendClock(true);
    timer.interval = 125;
    pattern.Swing = 4;  // 66 %
    pattern.Steps[0].Plays = false;
    pattern.Steps[1].Plays = true;
    c.Play();
    using std::chrono::milliseconds;
    const DueTime start = std::chrono::seconds(3);
    for (int n = 0; n < 2; ++n) {
        const DueTime tick = start + n * milliseconds(125);
        WakeUntil([&] { return !wakeup.due || *wakeup.due >= tick; });
        due.now = tick;
        c.Tick(tick);
    }
    WakeUntil([&] { return Sent(0x90) > 0; });
    ASSERT_EQ(Sent(0x90), 1u);
    const auto on = std::find_if(sender.sent.begin(), sender.sent.end(),
                                 [](const auto& m) { return m.status == 0x90; });
    EXPECT_EQ(on->due, start + milliseconds(165));
    std::vector<DueTime> pulses;
    for (const auto& m : sender.sent) {
        if (m.status == 0xF8) {
            pulses.push_back(m.due - start);
        }
    }
    ASSERT_GE(pulses.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(pulses[i], DueTime(milliseconds(125)) * static_cast<std::int64_t>(i) / 6);
    }
}

}  // namespace
}  // namespace mt
