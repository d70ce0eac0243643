// The main window's recording controls: the hidden Start, Stop, Pause and Resume buttons call
// the recording control, follow its state, and its end reports and messages are shown here.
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

    Control = new TRecordingControl(this);
    Session = Control->Session();
    Countdown = Control->Countdown();
    connect(Countdown, &TStartCountdown::Tick, this, &TfrmRururiVevaDedizir::CountdownTick);
    connect(Control, &TRecordingControl::StateChanged, this,
            &TfrmRururiVevaDedizir::SessionStateChanged);
    connect(Control, &TRecordingControl::Progress, this,
            [this](const TRecordingProgress& p) { FFEncoderProgress(Session, p); });
    connect(Control, &TRecordingControl::LogLine, this, &TfrmRururiVevaDedizir::AddLogLine);
    connect(Session, &TRecordingSession::Ended, this,
            [this](const TRecordingEnd& end) { FFEncoderTerminate(Session, end); });
    connect(Session, &TRecordingSession::LibraryLog, this,
            [this](int32_t tid, int level, const QString& msg) {
                FFLoggerLog(Session, tid, level, msg);
            });
    connect(Session, &TRecordingSession::LogLine, this, &TfrmRururiVevaDedizir::AddLogLine);
    connect(Session, &TRecordingSession::RecoveryLine, this, &TfrmRururiVevaDedizir::AddLogLine);
    connect(Session, &TRecordingSession::MessageBox, this,
            [this](const QString& text, bool warning) {
                RecordingMessageBox(this, text, AppTitle, warning);
            });
    CreateReplay();
}

void TfrmRururiVevaDedizir::btnStartClick() {
    Control->Start();
}

void TfrmRururiVevaDedizir::CountdownTick(int remaining) {
    // Stop cancels the countdown; nothing else can start meanwhile.
    btnStart->setEnabled(false);
    btnStop->setEnabled(true);
    lblStatus->setText(QString("Recording starts in %1 s").arg(remaining));
}

void TfrmRururiVevaDedizir::btnStopClick() {
    Control->Stop();
}

void TfrmRururiVevaDedizir::btnPauseClick() {
    Control->Pause();
}

void TfrmRururiVevaDedizir::btnResumeClick() {
    Control->Resume();
}

void TfrmRururiVevaDedizir::SessionStateChanged(TRecordingSession::TState state) {
    using S = TRecordingSession::TState;
    const bool running = state == S::Recording || state == S::Paused;
    btnStart->setEnabled(state == S::Ready);
    btnStop->setEnabled(running);
    btnPause->setEnabled(state == S::Recording);
    btnResume->setEnabled(state == S::Paused);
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

void TfrmRururiVevaDedizir::DetachLibraryLog() {
    Session->DetachLogger();
}
