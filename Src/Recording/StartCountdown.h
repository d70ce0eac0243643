// The countdown between Record and the start of a recording: a one-second timer on the GUI
// thread that says each remaining second and then that the time is up. It never waits itself.
#pragma once

#include <QObject>
#include <QTimer>

class TStartCountdown : public QObject {
    Q_OBJECT
public:
    explicit TStartCountdown(QObject* parent = nullptr);

    // Starts counting down from `seconds` (> 0); Tick(seconds) comes at once, then Tick each
    // second with one less, and Elapsed a second after Tick(1). A running countdown restarts.
    void Start(int seconds);
    // Stops a running countdown: no more Tick, no Elapsed; Cancelled if one was running.
    void Cancel();
    bool Running() const { return FRemaining > 0; }
    // The seconds left as the last Tick said them; 0 when not running.
    int Remaining() const { return FRemaining; }

Q_SIGNALS:
    void Tick(int remaining);
    void Elapsed();
    void Cancelled();

private:
    void Step();

    QTimer FTimer;
    int FRemaining = 0;
};
