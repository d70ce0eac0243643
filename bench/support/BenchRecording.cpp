#include "BenchRecording.h"

#include "UPublic.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

void InitBenchRecordingOptions(QRect rect, const QString& fps) {
    InitAppTitle();
    InitVersionFormatSettings();
    InitAppDataFolder();
    LoadOptions();
    RecorderOptions.RecTop = rect.top();
    RecorderOptions.RecLeft = rect.left();
    RecorderOptions.RecWidth = rect.width();
    RecorderOptions.RecHeight = rect.height();
    RecorderOptions.RecordAudio = true;
    RecorderOptions.AudioDeviceID = 0; // the default source: the run scripts make it a monitor
    RecorderOptions.RecordVideo = true;
    RecorderOptions.Video_Frames = fps;
}

TBenchRecording::TBenchRecording() {
    TRecordingSession* session = FControl.Session();
    const auto addLine = [this](const QString& text) { FLog << text; };
    QObject::connect(&FControl, &TRecordingControl::LogLine, addLine);
    QObject::connect(session, &TRecordingSession::LogLine, addLine);
    QObject::connect(session, &TRecordingSession::RecoveryLine, addLine);
    QObject::connect(session, &TRecordingSession::LibraryLog,
                     [this](int32_t threadId, int level, const QString& text) {
                         FLog << QStringLiteral("#%1.%2: %3").arg(threadId).arg(level).arg(text);
                     });
    QObject::connect(session, &TRecordingSession::MessageBox,
                     [this](const QString& text, bool) { Box(text); });
    QObject::connect(session, &TRecordingSession::Ended, [this](const TRecordingEnd& end) {
        if (end.Failed)
            Box(end.Message);
    });
}

TBenchRecording::~TBenchRecording() {
    FControl.Session()->DetachReports();
    FControl.Session()->StopAndWait();
}

bool TBenchRecording::Start() {
    FControl.Start();
    if (!FControl.Running()) {
        std::fprintf(stderr, "not recording:\n%s\n", Log().toUtf8().constData());
        return false;
    }
    FFile = LastRecordingFile;
    return true;
}

void TBenchRecording::StopAndFinish(int limitMs) {
    FControl.Stop();
    QElapsedTimer t;
    t.start();
    while (FControl.State() != TRecordingControl::TState::Ready && t.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void TBenchRecording::Box(const QString& text) {
    ++FBoxes;
    std::printf("message box: %s\n", text.toUtf8().constData());
}
