#include "RecordingControl.h"

#include "StartCountdown.h"
#include "UPublic.h"

#include <tuple>

TRecordingControl::TRecordingControl(QObject* parent)
    : QObject(parent), FSession(new TRecordingSession(this)), FReplay(new TReplaySession(this)),
      FCountdown(new TStartCountdown(this)) {
    using S = TState;
    // IsRecording is written here only: it is the session's state, for those that ask without
    // holding this object.
    connect(FSession, &TRecordingSession::StateChanged, this, [this](S state) {
        IsRecording = state == S::Recording || state == S::Paused;
        Q_EMIT StateChanged(state);
    });
    connect(FSession, &TRecordingSession::StateChanged, this, [this](S state) {
        // Nothing when it is off. No share dialog of its own here: after a recording the
        // screen is shared still, and after a refused one the user has just said no.
        if (state == S::Ready)
            FReplay->Start(TReplaySession::TAsk::Never);
    });
    connect(FSession, &TRecordingSession::Progress, this, [this](const TRecordingProgress& p) {
        Q_EMIT Progress(p);
        StopAtTimedLength(p);
    });
    connect(FCountdown, &TStartCountdown::Elapsed, this, [this] {
        // The controls show the session's state again; a start that fails leaves it Ready and
        // says why itself.
        Q_EMIT StateChanged(State());
        StartSession();
    });
}

bool TRecordingControl::Running() const {
    return State() == TState::Recording || State() == TState::Paused;
}

bool TRecordingControl::Counting() const {
    return FCountdown->Running();
}

void TRecordingControl::Start() {
    if (Counting())
        return;
    if (RecorderOptions.StartDelay > 0 && State() == TState::Ready) {
        FCountdown->Start(RecorderOptions.StartDelay);
        return;
    }
    StartSession();
}

void TRecordingControl::StartSession() {
    // The recording has the screen to itself. A replay still waiting for the desktop's answer
    // is called off: the recording joins that request, and the answer starts the recording.
    const bool replayed = FReplay->Running() || FReplay->WaitingForScreen();
    FReplay->Stop();
    FSession->Start();
    // A start that failed at once leaves the session Ready: the replay goes on (or waits again
    // for the same answer).
    if (replayed && State() == TState::Ready)
        FReplay->Start();
}

void TRecordingControl::Stop() {
    if (Counting()) {
        FCountdown->Cancel();
        Q_EMIT LogLine("The countdown was stopped; nothing was recorded.");
        Q_EMIT StateChanged(State());
        return;
    }
    FSession->Stop();
}

void TRecordingControl::Pause() {
    FSession->Pause();
}

void TRecordingControl::Resume() {
    FSession->Resume();
}

void TRecordingControl::PauseOrResume() {
    if (State() == TState::Recording)
        Pause();
    else if (State() == TState::Paused)
        Resume();
}

void TRecordingControl::RecordOrStop() {
    // While the last file is being finished the session refuses the start and says so.
    if (State() != TState::Finishing && (Running() || Counting()))
        Stop();
    else
        Start();
}

void TRecordingControl::StopAtTimedLength(const TRecordingProgress& progress) {
    const int32_t minutes = RecorderOptions.StopAfterMinutes;
    if (minutes <= 0 || !Running())
        return;
    // The encoder's recorded length: paused time is not in it.
    if (progress.CurrentDuration < minutes * TimedStopMinute)
        return;
    Q_EMIT LogLine(QString("Recording stopped after the set length of %1 min").arg(minutes));
    // Stop leaves Recording and Paused at once, so later reports do not stop it again.
    Stop();
}

bool TRecordingControl::ReplayOptionsDiffer(const TRecorderOptions& a, const TRecorderOptions& b) {
    const auto key = [](const TRecorderOptions& o) {
        return std::make_tuple(o.ReplaySeconds, o.RecordVideo, o.RecordAudio, o.RecordDesktopSound,
                               o.AudioDeviceID, o.Audio_Bitrate, o.Video_Bitrate, o.Video_Frames,
                               o.Video_Format, o.HighlightPointer, o.ShowClicks);
    };
    return key(a) != key(b);
}

void TRecordingControl::ReplayOptionsChanged() {
    FReplay->Stop();
    if (State() == TState::Ready)
        FReplay->Start();
}
