// The main window's recording controls: the hidden Start, Stop, Pause and Resume buttons drive
// the recording session, and the session's state, end reports and messages are shown here.
#include "RururiVevaDedizirFrm.h"

#include "DisplaySession.h"

#include "SkinImage.h"
#include "StartCountdown.h"
#include "UPublic.h"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>

namespace {

void showRecordingMessageBox(QWidget* parent, const QString& text, const QString& caption,
                             bool warning) {
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::NoIcon, caption, text,
                    QMessageBox::Ok, parent);
    box.exec();
}

} // namespace

TfrmRururiVevaDedizir::TRecordingMessageBox TfrmRururiVevaDedizir::RecordingMessageBox =
    showRecordingMessageBox;

void TfrmRururiVevaDedizir::CreateRecordingControls() {
    const auto button = [this](const char* name, const char* caption, bool enabled,
                               void (TfrmRururiVevaDedizir::*handler)()) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(name);
        b->setEnabled(enabled);
        connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
        return b;
    };
    btnStart = button("btnStart", "Start", true, &TfrmRururiVevaDedizir::btnStartClick);
    btnStop = button("btnStop", "Stop", false, &TfrmRururiVevaDedizir::btnStopClick);
    btnPause = button("btnPause", "Pause", false, &TfrmRururiVevaDedizir::btnPauseClick);
    btnResume = button("btnResume", "Resume", false, &TfrmRururiVevaDedizir::btnResumeClick);

    cboLogLevel = new QComboBox(this);
    cboLogLevel->setObjectName("cboLogLevel");
    cboLogLevel->addItems(
        {"Quiet", "Panic", "Fatal", "Error", "Warning", "Info", "Verbose", "Debug"});
    cboLogLevel->setCurrentIndex(5); // Info
    connect(cboLogLevel, &QComboBox::currentIndexChanged, this,
            [this](int) { cboLogLevelChange(); });

    mmoLog = new QPlainTextEdit(this);
    mmoLog->setObjectName("mmoLog");
    mmoLog->setReadOnly(true);
    mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName("lblStatus");
    TimeLabel = new QLabel(this);
    TimeLabel->setObjectName("TimeLabel");

    Countdown = new TStartCountdown(this);
    connect(Countdown, &TStartCountdown::Tick, this, &TfrmRururiVevaDedizir::CountdownTick);
    connect(Countdown, &TStartCountdown::Elapsed, this, &TfrmRururiVevaDedizir::CountdownElapsed);

    Session = new TRecordingSession(this);
    connect(Session, &TRecordingSession::StateChanged, this,
            &TfrmRururiVevaDedizir::SessionStateChanged);
    connect(Session, &TRecordingSession::Ended, this,
            [this](const TRecordingEnd& end) { FFEncoderTerminate(Session, end); });
    connect(Session, &TRecordingSession::Progress, this, [this](const TRecordingProgress& p) {
        FFEncoderProgress(Session, p);
        StopAtTimedLength(p);
    });
    connect(Session, &TRecordingSession::LibraryLog, this,
            [this](int32_t tid, int level, const QString& msg) {
                FFLoggerLog(Session, tid, level, msg);
            });
    connect(Session, &TRecordingSession::LogLine, this, &TfrmRururiVevaDedizir::LogLine);
    connect(Session, &TRecordingSession::RecoveryLine, this, &TfrmRururiVevaDedizir::LogLine);
    connect(Session, &TRecordingSession::MessageBox, this,
            [this](const QString& text, bool warning) {
                RecordingMessageBox(this, text, AppTitle, warning);
            });
    CreateReplay();
}

void TfrmRururiVevaDedizir::LogLine(const QString& text) {
    // An empty memo already shows one empty line, which the first text fills; later texts
    // start a line of their own, also when they are empty.
    QTextCursor cursor(mmoLog->document());
    cursor.movePosition(QTextCursor::End);
    if (FLogHasLines)
        cursor.insertBlock();
    cursor.insertText(text);
    FLogHasLines = true;
    QScrollBar* bar = mmoLog->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TfrmRururiVevaDedizir::btnStartClick() {
    if (Countdown->Running())
        return;
    if (RecorderOptions.StartDelay > 0 && Session->State() == TRecordingSession::TState::Ready) {
        Countdown->Start(RecorderOptions.StartDelay);
        return;
    }
    StartSession();
}

void TfrmRururiVevaDedizir::CountdownTick(int remaining) {
    // Stop cancels the countdown; nothing else can start meanwhile.
    btnStart->setEnabled(false);
    btnStop->setEnabled(true);
    lblStatus->setText(QString("Recording starts in %1 s").arg(remaining));
}

void TfrmRururiVevaDedizir::CountdownElapsed() {
    // The controls and the status line as the session's state has them; a start that fails
    // leaves the state Ready and says why itself.
    SessionStateChanged(Session->State());
    StartSession();
}

bool TfrmRururiVevaDedizir::StopAtTimedLength(const TRecordingProgress& progress) {
    using S = TRecordingSession::TState;
    const int32_t minutes = RecorderOptions.StopAfterMinutes;
    if (minutes <= 0 || (Session->State() != S::Recording && Session->State() != S::Paused))
        return false;
    // The encoder's recorded length: paused time is not in it.
    if (progress.CurrentDuration < minutes * TimedStopMinute)
        return false;
    LogLine(QString("Recording stopped after the set length of %1 min").arg(minutes));
    // Stop leaves Recording and Paused at once, so later reports do not stop it again.
    btnStopClick();
    return true;
}

void TfrmRururiVevaDedizir::btnStopClick() {
    if (Countdown->Running()) {
        Countdown->Cancel();
        LogLine("The countdown was stopped; nothing was recorded.");
        SessionStateChanged(Session->State());
        return;
    }
    btnStop->setEnabled(false);
    Session->Stop();
    IsRecording = false;
}

void TfrmRururiVevaDedizir::btnPauseClick() {
    Session->Pause();
}

void TfrmRururiVevaDedizir::btnResumeClick() {
    Session->Resume();
}

void TfrmRururiVevaDedizir::SessionStateChanged(TRecordingSession::TState state) {
    using S = TRecordingSession::TState;
    const bool running = state == S::Recording || state == S::Paused;
    btnStart->setEnabled(state == S::Ready);
    btnStop->setEnabled(running);
    btnPause->setEnabled(state == S::Recording);
    btnResume->setEnabled(state == S::Paused);
    IsRecording = running;
    // Screen readers hear the state as the Record button's description (its name turns to
    // Stop while recording).
    switch (state) {
    case S::WaitingForScreen:
        lblStatus->setText("Waiting for the desktop to share the screen ...");
        ReadyRecordImage->setAccessibleDescription("Waiting for the desktop to share the screen");
        break;
    case S::WaitingForWindow:
        // On X11 the program takes the click; on Wayland the desktop shares the window, asking
        // in a dialog of its own where it has no permission kept.
        lblStatus->setText(DisplaySession() == TDisplaySession::Wayland
                               ? "Waiting for the desktop to share the window ..."
                               : "Click the window to record (Escape cancels) ...");
        ReadyRecordImage->setAccessibleDescription("Waiting for a click on the window to record");
        break;
    case S::Recording:
        ReadyRecordImage->setPicture("Recording_1");
        ReadyRecordImage->setAccessibleDescription("Recording");
        break;
    case S::Paused:
        ReadyRecordImage->setAccessibleDescription("Paused");
        break;
    case S::Finishing:
        // A long recording's rewrite into a plain MP4 may take seconds.
        lblStatus->setText("Finishing the file ...");
        ReadyRecordImage->setPicture("ReadyRecord_1");
        ReadyRecordImage->setAccessibleDescription("Finishing the file");
        break;
    case S::Ready:
        lblStatus->setText(FLastStatus);
        ReadyRecordImage->setPicture("ReadyRecord_1");
        ReadyRecordImage->setAccessibleDescription("Ready");
        break;
    }
}

void TfrmRururiVevaDedizir::FFEncoderTerminate(QObject* /*Sender*/, const TRecordingEnd& AEnd) {
    if (AEnd.Failed)
        RecordingMessageBox(this, AEnd.Message, AppTitle, true);
}

void TfrmRururiVevaDedizir::DetachEncoderReports() {
    Session->DetachReports();
}

void TfrmRururiVevaDedizir::StopEncoderAndWait() {
    Replay->Stop();
    Session->StopAndWait();
}

void TfrmRururiVevaDedizir::DetachLogger() {
    Session->DetachLogger();
}
