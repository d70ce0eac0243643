#include "StartCountdown.h"

TStartCountdown::TStartCountdown(QObject* parent) : QObject(parent) {
    FTimer.setInterval(1000);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TStartCountdown::Step);
}

void TStartCountdown::Start(int seconds) {
    if (seconds <= 0)
        return;
    FRemaining = seconds;
    FTimer.start();
    Q_EMIT Tick(FRemaining);
}

void TStartCountdown::Cancel() {
    const bool wasRunning = Running();
    FTimer.stop();
    FRemaining = 0;
    if (wasRunning)
        Q_EMIT Cancelled();
}

void TStartCountdown::Step() {
    --FRemaining;
    if (FRemaining > 0) {
        Q_EMIT Tick(FRemaining);
        return;
    }
    FTimer.stop();
    Q_EMIT Elapsed();
}
