// The one way into recording for the main window, the hotkeys and the tray: start (with the delay
// before it), stop, pause, resume and the state. It also ends a recording at the set length and
// lets the replay make way for a recording and come back after it. It shows nothing: the windows
// bind to its signals and to those of the session and the replay it owns.
//
// Threads: every public method and every signal belongs to the GUI thread, as the session's do.
#pragma once

#include "RecordingSession.h"
#include "ReplaySession.h"

#include <QObject>

#include <cstdint>

class TStartCountdown;

class TRecordingControl : public QObject {
    Q_OBJECT
public:
    using TState = TRecordingSession::TState;

    explicit TRecordingControl(QObject* parent = nullptr);

    // The parts, children of this object: the windows bind to their reports.
    TRecordingSession* Session() const { return FSession; }
    TReplaySession* Replay() const { return FReplay; }
    // The delay between Record and the recording (RecorderOptions.StartDelay).
    TStartCountdown* Countdown() const { return FCountdown; }

    TState State() const { return FSession->State(); }
    // Recording or Paused.
    bool Running() const;
    // Whether the delay before a recording is counting down.
    bool Counting() const;

    // Record: with a start delay set and nothing running, the countdown starts and its end starts
    // the recording; without one the recording starts at once. Nothing while the countdown runs.
    void Start();
    // Stop: calls off a countdown (nothing is recorded) or ends the recording.
    void Stop();
    void Pause();
    void Resume();
    // One key for both: pauses a recording, resumes a paused one, and does nothing otherwise.
    void PauseOrResume();
    // One key for both: stops a recording or the countdown, and starts otherwise (a start while
    // the last file is still being finished is refused with a log line).
    void RecordOrStop();

    // After the options changed: the replay restarts with the options saved.
    void ReplayOptionsChanged();
    // Whether the options a running replay was started with differ from these.
    static bool ReplayOptionsDiffer(const TRecorderOptions& a, const TRecorderOptions& b);

    // Microseconds in a minute of the timed stop (RecorderOptions.StopAfterMinutes): the
    // recording stops once the encoder reports that much recorded length. Tests shorten it.
    int64_t TimedStopMinute = 60'000'000;

Q_SIGNALS:
    // The session's state; said again when a countdown ends or is called off, so that the
    // controls that follow it show the state once more.
    void StateChanged(TRecordingSession::TState state);
    // The session's progress reports, each before the timed stop looks at it.
    void Progress(const TRecordingProgress& progress);
    // A line for the log, said by the control itself.
    void LogLine(const QString& text);

private:
    // Starts the recording; the replay stops for it (its capture is the recording's) and
    // resumes when the session is Ready again.
    void StartSession();
    // Stops the recording once its recorded length reaches the timed stop.
    void StopAtTimedLength(const TRecordingProgress& progress);

    TRecordingSession* FSession;
    TReplaySession* FReplay;
    TStartCountdown* FCountdown;
};
