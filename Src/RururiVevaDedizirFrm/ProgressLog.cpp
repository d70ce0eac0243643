// The main window's progress lines and log: the encoder's progress reports, the logger's lines,
// the choice of the log level, and the lines added at the end of the log.
#include "RururiVevaDedizirFrm.h"

#include "UPublic.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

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
    AddLogLine("#" + QString::number(AThreadID) + "." + QString::number(ALogLevel) + ": " +
               ALogMsg);
}

void TfrmRururiVevaDedizir::cboLogLevelChange() {
    Session->SetLogLevel(cboLogLevel->currentIndex());
}

void TfrmRururiVevaDedizir::AddLogLine(const QString& text) {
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
