// The replay: while it is on and nothing is being recorded, the screen and sound are recorded as
// for a recording, but only the last seconds are kept, encoded, in memory; a save writes them
// into a new file of the recordings folder, listed like a recording, while the replay goes on.
// It shows nothing itself: it says what goes on through its signals. Its header names neither
// the encoder nor the capture device.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

#include "Options.h"

class TReplaySession : public QObject {
    Q_OBJECT
public:
    explicit TReplaySession(QObject* parent = nullptr);
    // Stops the replay, lets the saves asked for end, and frees the kept seconds.
    ~TReplaySession() override;

    // Whether Start may ask the desktop to share the screen (which may show its share dialog).
    enum class TAsk { IfNeeded, Never };
    // Starts keeping the last RecorderOptions.ReplaySeconds seconds; nothing when that is 0, or
    // the replay runs or waits for the desktop already. On a Wayland session the desktop may
    // first be asked to share the screen (joining a request on its way); its answer starts the
    // replay. With TAsk::Never it starts only where the screen can be grabbed at once. Failures
    // are said through LogLine.
    void Start(TAsk ask = TAsk::IfNeeded);
    // Stops keeping seconds and frees what was kept (waits for the encoder, not for saves). A
    // start waiting for the desktop's answer is called off: that answer starts nothing.
    void Stop();
    bool Running() const;
    // Whether a start waits for the desktop to share the screen.
    bool WaitingForScreen() const { return FWaitingForScreen; }
    // Writes the kept seconds up to now into a new file; returns at once. Saved or SaveFailed
    // tell the end.
    void Save();
    // Saves asked for and not yet written.
    int PendingSaves() const;
    // The bytes of encoded media held now.
    int64_t BytesHeld() const;

    // The most memory a replay of these options holds, in bytes.
    static int64_t MemoryBound(const TRecorderOptions& options);

Q_SIGNALS:
    void RunningChanged(bool running);
    void Saved(const QString& path);
    void SaveFailed(const QString& message);
    void LogLine(const QString& text);

private:
    void SaveEnded(const QString& path, const QString& error);
    // The writer and its thread: made when the replay starts, dropped once it has stopped and
    // no save is on its way.
    void MakeWriter();
    void DropIdleWriter();
    void EncoderEnded(bool failed, const QString& message);
    QString NewFilePath(const QString& extension) const;

    struct TParts;
    std::unique_ptr<TParts> F;
    bool FRunning = false;
    bool FWaitingForScreen = false;
    uint64_t FAskGeneration = 0; // tells the answer to a start called off from the current one
    QString FExtension;
    QSet<QString> FPending; // files being saved
    // The capture device reads it through "-pause_pointer"; the replay never pauses.
    std::atomic<int32_t> FPauseFlag{0};
};
