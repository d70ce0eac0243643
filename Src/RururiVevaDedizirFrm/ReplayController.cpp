// The main window's side of the replay, which the recording control runs while nothing is
// recorded: its lines and failures, the menu's "Save replay", and its first start.
#include "RururiVevaDedizirFrm.h"

#include "UPublic.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

void TfrmRururiVevaDedizir::CreateReplay() {
    Replay = Control->Replay();
    connect(Replay, &TReplaySession::LogLine, this, &TfrmRururiVevaDedizir::AddLogLine);
    connect(Replay, &TReplaySession::SaveFailed, this,
            [this](const QString& text) { RecordingMessageBox(this, text, AppTitle, true); });
    SaveReplayItem->setEnabled(false);
    connect(Replay, &TReplaySession::RunningChanged, SaveReplayItem, &QAction::setEnabled);
    // Once the window exists and the event loop runs.
    QTimer::singleShot(0, Replay, [this] { Replay->Start(); });
}

void TfrmRururiVevaDedizir::SaveReplayClick() {
    Replay->Save();
}

void TfrmRururiVevaDedizir::ReplayOptionsChanged() {
    Control->ReplayOptionsChanged();
}
