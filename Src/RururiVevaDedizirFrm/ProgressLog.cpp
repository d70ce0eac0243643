// The main window's progress lines and log: the encoder's progress reports, the logger's lines
// and the choice of the log level.
#include "RururiVevaDedizirFrm.h"

#include "UPublic.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>

void TfrmRururiVevaDedizir::FFEncoderProgress(QObject* /*Sender*/,
                                              const TRecordingProgress& AProgressInfo) {
    FLastStatus = QString::asprintf("Frame number: %d", AProgressInfo.FrameNumber);
    // While the file is being finished the status line says so.
    if (Session->State() != TRecordingSession::TState::Finishing)
        lblStatus->setText(FLastStatus);
    TimeLabel->setText("Size: " + FormatFileSize(AProgressInfo.CurrentSize) +
                       "           Time: " + FormatDuration(AProgressInfo.CurrentDuration));
}

void TfrmRururiVevaDedizir::FFLoggerLog(QObject* /*Sender*/, int32_t AThreadID, int ALogLevel,
                                        const QString& ALogMsg) {
    LogLine("#" + QString::number(AThreadID) + "." + QString::number(ALogLevel) + ": " + ALogMsg);
}

void TfrmRururiVevaDedizir::cboLogLevelChange() {
    Session->SetLogLevel(cboLogLevel->currentIndex());
}
