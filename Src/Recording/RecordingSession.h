// One recording at a time, from the options to a finished file: the option texts, the check of
// the libraries, the capture device, the wait for the desktop to share the screen, the encoder
// and its logger, pausing, stopping and finishing the file. It shows nothing: it says what goes
// on through its signals, and the main window shows that. Its header names neither the encoder
// nor the capture device, so that the windows need neither.
//
// Threads: every public method and every signal belongs to the GUI thread. The encoder's worker
// and the capture device's threads reach the session only through the encoder's queued reports
// and the two flags they read by address (PauseFlag, the key display). The crash-recovery
// thread is the session's own: started by RecoverInterruptedRecordings, it hands its lines to
// the GUI thread through queued calls and is joined by the next recovery, StopAndWait or the
// destructor.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

struct TCaptureWindow;

struct TRecordingProgress {
    int32_t FrameNumber = 0;
    int64_t CurrentSize = 0;     // bytes written
    int64_t CurrentDuration = 0; // microseconds of media written
};

// The end of a recording (TaskIndex >= 0) or of all work (TaskIndex -1: the file is finished).
struct TRecordingEnd {
    int32_t TaskIndex = -1;
    bool Failed = false;
    QString Message; // why it failed
};

class TRecordingSession : public QObject {
    Q_OBJECT
public:
    enum class TState {
        Ready,            // nothing runs; a recording can start
        WaitingForScreen, // the desktop has been asked to share the screen
        WaitingForWindow, // the user is to click the window to record
        Recording,
        Paused,
        Finishing, // the recording has ended; its file is being finished
    };

    explicit TRecordingSession(QObject* parent = nullptr);
    // Stops a recording and waits until its file is finished; no signals from then on.
    ~TRecordingSession() override;

    TState State() const { return FState; }
    // The file of the recording that runs or is being finished; empty when Ready.
    QString CurrentFile() const { return FState == TState::Ready ? QString() : FFile; }

    // Starts a recording with RecorderOptions into a new file of the recordings folder. Returns
    // at once; failures are said through LogLine and MessageBox. On a Wayland session the first
    // start may only ask the desktop to share the screen; its answer starts the recording. When
    // a window is to be recorded and none has been picked (or it is gone), the start first lets
    // the user click one; the click starts the recording.
    void Start();
    // Ends the recording; returns at once. The file is finished afterwards (Finishing), then
    // the state is Ready again.
    void Stop();
    void Pause();
    void Resume();

    // For the close query: no more progress, end or state reports; stop and wait until the file
    // is finished (and a recovered file that is being rewritten); no more log lines.
    void DetachReports();
    void StopAndWait();
    void DetachLogger();
    // Whether the encoder still works (records or finishes a file).
    bool EncoderRunning() const;

    // The libraries' log level, 0 (quiet) to 7 (debug).
    void SetLogLevel(int level);
    // 0 running, 1 paused: the value the capture device reads through "-pause_pointer".
    int32_t PauseFlag() const { return FPauseFlag.load(); }

    // Switches the key display of recordings off and on again (also while one runs); it stays as
    // set for the rest of the run. Returns whether keys are now shown.
    bool ToggleKeyDisplay();

    // Finishes, on a thread of the session's own, the recordings of the folder that a process
    // that died while recording left fragmented: files named like recordings or listed in
    // `listed`. The muxer finishes each one that was left fragmented; the old file stays until
    // the new one is complete. Reports through RecoveryLine and RecoveryDone; files being
    // finished are marked with SetRecordingBeingFinished meanwhile.
    void RecoverInterruptedRecordings(const QString& folder, const QStringList& listed);

Q_SIGNALS:
    void StateChanged(TRecordingSession::TState state);
    void Progress(const TRecordingProgress& progress);
    void Ended(const TRecordingEnd& end);
    // A line of the libraries' log: thread, level (0 to 7), text.
    void LibraryLog(int32_t threadId, int level, const QString& text);
    // A line for the log, said by the session itself.
    void LogLine(const QString& text);
    // A message for the user, with the warning icon or not.
    void MessageBox(const QString& text, bool warning);
    void RecoveryLine(const QString& text);
    void RecoveryDone();

private:
    // True when the screen can be grabbed now; otherwise asks the desktop to share it (once),
    // and the answer either starts the recording or logs why there is none.
    bool WaitForScreenAccess();
    // Start without the guard against a second press while the desktop is asked.
    void StartNow();
    // True with the window to record (none: the rectangle) when it is known now; otherwise lets
    // the user click one, and the click starts the recording (Escape logs that there is none).
    bool WaitForWindow(TCaptureWindow* window);
    void SetState(TState state);
    void EncoderEnded(const TRecordingEnd& end);
    void JoinRecovery();

    struct TParts;
    std::unique_ptr<TParts> F;
    TState FState = TState::Ready;
    QString FFile;
    bool FDetached = false;
    // 0 running, 1 paused; the capture device reads it through its address ("-pause_pointer").
    std::atomic<int32_t> FPauseFlag{0};
    // Non-zero while keys are shown; the capture device reads it through "-keys_switch".
    std::atomic<int32_t> FKeysShown{1};
    bool FSaidNoInputEvents = false;
    bool FSaidNoWindows = false;
    std::uint64_t FWindowId = 0; // the window the recording shows; 0 for the rectangle
    QStringList FRecovering;     // marked as being finished until the recovery thread reports them
    std::thread FRecovery;
    std::atomic<bool> FRecoveryStop{false};
};

Q_DECLARE_METATYPE(TRecordingSession::TState)
