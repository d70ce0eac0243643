// The recording control that the main window, the hotkeys and the tray all call, on its own with
// the fake sources: the combined keys decide from the session's state, the start delay can be
// called off without a file, and the timed stop ends a recording once.
#include "SessionFixture.h"

#include "RecordingControl.h"
#include "StartCountdown.h"
#include "TestMedia.h"

#include <QDir>

#include <vector>

namespace {

using S = TRecordingSession::TState;

// What the control said, in order.
struct TControlReports {
    std::vector<S> states;
    QStringList log;
    explicit TControlReports(TRecordingControl& c) {
        QObject::connect(&c, &TRecordingControl::StateChanged,
                         [this](S st) { states.push_back(st); });
        QObject::connect(&c, &TRecordingControl::LogLine, [this](const QString& l) { log << l; });
        QObject::connect(c.Session(), &TRecordingSession::LogLine,
                         [this](const QString& l) { log << l; });
    }
};

int filesInFolder() {
    return int(QDir(AppDataFolder).entryList({"*.mp4", "*.mkv"}, QDir::Files).size());
}

// The pause key and the tray's Pause/Resume entry: each press turns a recording to paused and
// back, and does nothing where nothing records (no pause is left set for the next recording).
TEST_F(SessionFixture, PauseOrResumeFollowsTheSessionsState) {
    TRecordingControl control;
    TControlReports r(control);
    control.PauseOrResume();
    EXPECT_EQ(control.State(), S::Ready);
    EXPECT_EQ(control.Session()->PauseFlag(), 0);

    control.RecordOrStop();
    ASSERT_EQ(control.State(), S::Recording) << r.log.join('\n').toStdString();
    EXPECT_TRUE(IsRecording);
    struct TStep {
        S after;
        int32_t pauseFlag;
    };
    for (const TStep& step : {TStep{S::Paused, 1}, TStep{S::Recording, 0}, TStep{S::Paused, 1},
                              TStep{S::Recording, 0}}) {
        control.PauseOrResume();
        EXPECT_EQ(control.State(), step.after);
        EXPECT_EQ(control.Session()->PauseFlag(), step.pauseFlag);
        EXPECT_TRUE(IsRecording);
    }
    control.PauseOrResume(); // paused when the stop comes
    control.RecordOrStop();
    EXPECT_EQ(control.State(), S::Finishing);
    EXPECT_FALSE(IsRecording);
    // Neither key starts anything while the file is being finished.
    control.PauseOrResume();
    control.RecordOrStop();
    EXPECT_EQ(control.State(), S::Finishing);
    EXPECT_TRUE(r.log.last().contains("still being finished"));
    ASSERT_TRUE(pumpUntil([&] { return control.State() == S::Ready; }));
    EXPECT_EQ(r.states, (std::vector<S>{S::Recording, S::Paused, S::Recording, S::Paused,
                                        S::Recording, S::Paused, S::Finishing, S::Ready}));
    EXPECT_FALSE(IsRecording);
}

// Record with a start delay counts down without a file; the pause key does nothing meanwhile, a
// second Record neither restarts nor doubles it, and Stop (or a second press of the combined key)
// calls it off: nothing is recorded, the log says so and the controls are told the state again.
TEST_F(SessionFixture, TheStartDelayCountsDownAndCanBeCalledOff) {
    RecorderOptions.StartDelay = 2;
    TRecordingControl control;
    TControlReports r(control);
    const int before = filesInFolder();
    for (const bool byCombinedKey : {false, true}) {
        r.states.clear();
        control.RecordOrStop();
        ASSERT_TRUE(control.Counting());
        control.Start();
        control.PauseOrResume();
        EXPECT_EQ(control.Countdown()->Remaining(), 2);
        EXPECT_EQ(control.State(), S::Ready);
        if (byCombinedKey)
            control.RecordOrStop();
        else
            control.Stop();
        EXPECT_FALSE(control.Counting());
        EXPECT_EQ(r.log.last(), "The countdown was stopped; nothing was recorded.");
        EXPECT_EQ(r.states, std::vector<S>{S::Ready});
    }
    // Longer than the countdown would have run: still nothing.
    pumpUntil([] { return false; }, 2500);
    EXPECT_EQ(control.State(), S::Ready);
    EXPECT_EQ(filesInFolder(), before);
    EXPECT_TRUE(LastRecordingFile.isEmpty());

    // Left to run, it starts the recording.
    control.Start();
    ASSERT_TRUE(pumpUntil([&] { return control.State() == S::Recording; }, 30000))
        << r.log.join('\n').toStdString();
    EXPECT_FALSE(control.Counting());
    control.Stop();
    ASSERT_TRUE(pumpUntil([&] { return control.State() == S::Ready; }));
    EXPECT_EQ(filesInFolder(), before + 1);
}

// The timed stop counts recorded length and ends the recording once, as a Stop would.
TEST_F(SessionFixture, TheTimedStopEndsTheRecordingOnce) {
    RecorderOptions.StopAfterMinutes = 1;
    TRecordingControl control;
    control.TimedStopMinute = 500'000; // a "minute" of half a second
    TControlReports r(control);
    control.Start();
    ASSERT_EQ(control.State(), S::Recording) << r.log.join('\n').toStdString();
    ASSERT_TRUE(pumpUntil([&] { return control.State() == S::Ready; }));
    EXPECT_EQ(r.log.count("Recording stopped after the set length of 1 min"), 1);
    EXPECT_EQ(r.states, (std::vector<S>{S::Recording, S::Finishing, S::Ready}));
    const TMediaInfo m = ReadMedia(LastRecordingFile.toStdString());
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_GE(m.durationS, 0.5 - 1.0 / 15);
}

} // namespace
