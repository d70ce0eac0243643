// A recording as the program makes one, through the recording control that the main window, the
// hotkeys and the tray call, without the window: the benchmarks that measure a whole recording
// drive it here. It gathers the log lines as the main window shows them and prints and counts
// the messages the window would show in a box.
#pragma once

#include "RecordingControl.h"

#include <QRect>
#include <QString>
#include <QStringList>

// The program's start-up state and the saved options (from this HOME), then a recording of `rect`
// with the default sound source at `fps` frames a second.
void InitBenchRecordingOptions(QRect rect, const QString& fps);

class TBenchRecording {
public:
    TBenchRecording();
    // Stops a recording that still runs and waits until its file is finished (no reports then).
    ~TBenchRecording();

    // Starts a recording; false, with the log on stderr, when none runs afterwards.
    bool Start();
    // Whether the recording runs (recording or paused).
    bool Running() const { return FControl.Running(); }
    // Stops the recording and runs the event loop until its file is finished (`limitMs` at most):
    // the log then holds the lines said at its close.
    void StopAndFinish(int limitMs = 600000);

    // The file of the recording started last.
    QString File() const { return FFile; }
    // The log so far, a line a report.
    QString Log() const { return FLog.join(u'\n'); }
    int MessageBoxes() const { return FBoxes; }

private:
    void Box(const QString& text);

    QString FFile;
    QStringList FLog;
    int FBoxes = 0;
    // Last, so that it is gone before what its reports write into.
    TRecordingControl FControl;
};
