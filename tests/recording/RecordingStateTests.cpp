// The recording's course through the main window's controls: a pause left out of the file,
// failures before and during a recording, and the time while the file is being finished.
#include "RecordingFixture.h"

#include "FakeWaveIn.h"
#include "SkinImage.h"

#include <QComboBox>
#include <QLabel>

namespace {

// A pause is left out of the file: it is shorter than the time that passed by at least the
// pause.
TEST_F(RecordingFixture, PauseResumeAndStopWhilePaused) {
    QElapsedTimer wall;
    wall.start();
    w->btnStartClick();
    ASSERT_TRUE(IsRecording) << log().toStdString();
    pumpFor(1000);
    w->btnPauseClick();
    EXPECT_EQ(buttons(), "0101");
    EXPECT_EQ(w->Session->PauseFlag(), 1);
    pumpFor(1500);
    w->btnResumeClick();
    EXPECT_EQ(buttons(), "0110");
    EXPECT_EQ(w->Session->PauseFlag(), 0);
    pumpFor(1000);
    w->btnPauseClick();
    pumpFor(300);
    w->btnStopClick();
    const double wallS = wall.elapsed() / 1000.0;
    EXPECT_FALSE(IsRecording);
    waitReady();
    EXPECT_EQ(buttons(), "1000");
    EXPECT_EQ(w->Session->PauseFlag(), 1) << "the flag keeps its value until the next start";
    const TMediaInfo m = ReadMedia(LastRecordingFile.toStdString());
    ASSERT_TRUE(m.ok) << m.error;
    std::printf(
        "paused recording: %d frames, %.2f s of %.2f s, sound ends %.2f s, picture %.2f s\n",
        m.frames, m.durationS, wallS, m.audioEndS, m.lastVideoEndS);
    EXPECT_GT(m.frames, 20);
    EXPECT_LT(m.frames, 15 * 3.0) << "nothing was grabbed during the pause";
    EXPECT_LT(m.durationS, wallS - 1.5) << "the pauses are in the file";
    EXPECT_TRUE(g_boxes.empty());
}

TEST_F(RecordingFixture, FailuresBeforeTheRecordingOnlyLog) {
    // An input that cannot be opened: a sound device that does not exist.
    RecorderOptions.AudioDeviceID = 40;
    w->btnStartClick();
    EXPECT_FALSE(IsRecording);
    EXPECT_EQ(buttons(), "1000");
    EXPECT_TRUE(log().contains("\n***File open error: ")) << log().toStdString();
    EXPECT_TRUE(g_boxes.empty());
    EXPECT_TRUE(LastRecordingFile.isEmpty());

    // A frame rate the device cannot use: the device's own line comes before the controller's.
    RecorderOptions.AudioDeviceID = 0;
    RecorderOptions.Video_Frames = "0";
    const qsizetype before = log().size();
    w->btnStartClick();
    EXPECT_FALSE(IsRecording);
    const QString attempt = log().mid(before);
    const qsizetype parse = attempt.indexOf("Could not parse framerate \"0\".");
    const qsizetype failed = attempt.indexOf("\n***File open error: ");
    EXPECT_GE(parse, 0) << attempt.toStdString();
    EXPECT_GE(failed, 0) << attempt.toStdString();
    EXPECT_LT(parse, failed) << attempt.toStdString();
    RecorderOptions.Video_Frames = "15";

    // Both off: a message box, nothing else.
    RecorderOptions.RecordAudio = false;
    RecorderOptions.RecordVideo = false;
    w->btnStartClick();
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_TRUE(g_boxes[0].text.contains("nothing to record"));
    EXPECT_EQ(g_boxes[0].caption, "Kestrovane Video Capture");
    EXPECT_FALSE(IsRecording);
    EXPECT_EQ(buttons(), "1000");
}

TEST_F(RecordingFixture, LibrariesThatCannotBeUsedGiveOneLogLine) {
    TFFEncoder::SetLibraryCheck([] { return std::string("libavcodec lacks \"mpeg4\""); });
    w->btnStartClick();
    EXPECT_FALSE(IsRecording);
    EXPECT_EQ(buttons(), "1000");
    const QStringList lines = log().split('\n');
    ASSERT_EQ(lines.size(), 1) << log().toStdString();
    EXPECT_TRUE(lines[0].contains("libavcodec lacks \"mpeg4\""));
    EXPECT_TRUE(g_boxes.empty());
    // The next start tries again, and records.
    TFFEncoder::SetLibraryCheck(countingCheck);
    w->btnStartClick();
    EXPECT_TRUE(IsRecording);
    EXPECT_EQ(g_libraryChecks, 1);
    pumpFor(500);
    w->btnStopClick();
}

TEST_F(RecordingFixture, AFailureDuringTheRecordingWarnsOnceAndReturnsToReady) {
    TFakeWaveInSystem fake;
    fake.config.add_buffers_before_failure = 12;
    SetWaveInSystem(&fake);
    w->btnStartClick();
    ASSERT_TRUE(IsRecording) << log().toStdString();
    waitReady();
    EXPECT_EQ(buttons(), "1000");
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_TRUE(g_boxes[0].warning);
    EXPECT_EQ(g_boxes[0].caption, "Kestrovane Video Capture");
    EXPECT_FALSE(g_boxes[0].text.isEmpty());
    EXPECT_FALSE(IsRecording) << "nothing records any more";
    EXPECT_EQ(w->ReadyRecordImage->picture(), "ReadyRecord_1");
    EXPECT_EQ(SavedRecordingsList.size(), 1u);
    const TMediaInfo m = ReadMedia(LastRecordingFile.toStdString());
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_GT(m.frames, 5);
    // Closing asks nothing: no recording runs.
    bool asked = false;
    w->ConfirmCloseWhileRecording = [&] { return asked = true; };
    w->CloseImageClick();
    EXPECT_FALSE(asked);
}

// A stop gives the window back at once. Until the file is finished (rewritten into a plain MP4)
// neither Play nor the Record image opens or starts anything; then Play opens the whole file.
TEST_F(RecordingFixture, WhileTheFileIsBeingFinishedPlayIsRefused) {
    QList<QUrl> opened;
    SetShellOpenHandler([&](const QUrl& u) {
        opened << u;
        return true;
    });
    const QString path = recordThenStop(3000);
    // The end reports come through this thread's event loop, which has not run since.
    ASSERT_EQ(w->Session->State(), TRecordingSession::TState::Finishing);
    EXPECT_TRUE(IsRecordingBeingFinished(path));
    w->PlayImageClick();
    EXPECT_TRUE(opened.isEmpty()) << "a half-written file was opened";
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_TRUE(g_boxes[0].text.contains("still being finished"));
    EXPECT_TRUE(g_boxes[0].text.contains(path));
    EXPECT_FALSE(g_boxes[0].warning);
    w->ReadyRecordImageClick();
    EXPECT_FALSE(IsRecording) << "no new recording while the last one is being finished";
    EXPECT_EQ(SavedRecordingsList.size(), 1u);
    EXPECT_TRUE(log().endsWith("The last recording is still being finished; a new one can "
                               "start when it is done."));

    waitReady();
    EXPECT_FALSE(IsRecordingBeingFinished(path));
    w->PlayImageClick();
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    EXPECT_EQ(TopLevelBoxes(path.toStdString())[1], "moov");
    EXPECT_GT(ReadMedia(path.toStdString()).frames, 20);
}

// Close while the file is being finished waits for it: the file is whole afterwards.
TEST_F(RecordingFixture, CloseWhileFinishingWaitsForTheFile) {
    const QString path = recordThenStop(2000);
    ASSERT_EQ(w->Session->State(), TRecordingSession::TState::Finishing);
    w->FormCloseQuery();
    EXPECT_FALSE(w->Session->EncoderRunning());
    EXPECT_FALSE(IsRecordingBeingFinished(path));
    EXPECT_EQ(TopLevelBoxes(path.toStdString())[1], "moov");
    EXPECT_GT(ReadMedia(path.toStdString()).frames, 10);
}

} // namespace
