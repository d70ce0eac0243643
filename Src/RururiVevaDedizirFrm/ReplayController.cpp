// The main window's side of the replay: it runs while nothing is recorded, stops for a
// recording and resumes after it, and is saved from the menu, the tray and the hotkey.
#include "RururiVevaDedizirFrm.h"

#include "UPublic.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

#include <tuple>

void TfrmRururiVevaDedizir::CreateReplay() {
    Replay = new TReplaySession(this);
    connect(Replay, &TReplaySession::LogLine, this, &TfrmRururiVevaDedizir::LogLine);
    connect(Replay, &TReplaySession::SaveFailed, this,
            [this](const QString& text) { RecordingMessageBox(this, text, AppTitle, true); });
    connect(Session, &TRecordingSession::StateChanged, this, [this](TRecordingSession::TState s) {
        // Nothing when it is off. No share dialog of its own here: after a recording the
        // screen is shared still, and after a refused one the user has just said no.
        if (s == TRecordingSession::TState::Ready)
            Replay->Start(TReplaySession::TAsk::Never);
    });
    SaveReplayItem->setEnabled(false);
    connect(Replay, &TReplaySession::RunningChanged, SaveReplayItem, &QAction::setEnabled);
    // Once the window exists and the event loop runs.
    QTimer::singleShot(0, Replay, [this] { Replay->Start(); });
}

void TfrmRururiVevaDedizir::StartSession() {
    // The recording has the screen to itself. A replay still waiting for the desktop's answer
    // is called off: the recording joins that request, and the answer starts the recording.
    const bool replayed = Replay->Running() || Replay->WaitingForScreen();
    Replay->Stop();
    Session->Start();
    // A start that failed at once leaves the session Ready: the replay goes on (or waits again
    // for the same answer).
    if (replayed && Session->State() == TRecordingSession::TState::Ready)
        Replay->Start();
}

void TfrmRururiVevaDedizir::SaveReplayClick() {
    Replay->Save();
}

bool TfrmRururiVevaDedizir::ReplayOptionsDiffer(const TRecorderOptions& a,
                                                const TRecorderOptions& b) {
    const auto key = [](const TRecorderOptions& o) {
        return std::make_tuple(o.ReplaySeconds, o.RecordVideo, o.RecordAudio, o.RecordDesktopSound,
                               o.AudioDeviceID, o.Audio_Bitrate, o.Video_Bitrate, o.Video_Frames,
                               o.Video_Format, o.HighlightPointer, o.ShowClicks);
    };
    return key(a) != key(b);
}

void TfrmRururiVevaDedizir::ReplayOptionsChanged() {
    Replay->Stop();
    if (Session->State() == TRecordingSession::TState::Ready)
        Replay->Start();
}
