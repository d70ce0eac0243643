// The delay before a recording and the stop after a set length, through the main window as the
// user drives it, recording on the private display and sound server.
#include "SkinImage.h"
#include "StartCountdown.h"
#include "TestMedia.h"
#include "UiTestSupport.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>

namespace {

using S = TRecordingSession::TState;

bool waitForState(TfrmRururiVevaDedizir* m, S state, int ms = 20000) {
    return QTest::qWaitFor([&] { return m->Session->State() == state; }, ms);
}

QStringList recordingsOnDisk() {
    return QDir(AppDataFolder).entryList({"*.mp4", "*.mkv"}, QDir::Files);
}

} // namespace

class RecordingLimitsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TProgramWindows> w;

private Q_SLOTS:
    void init() {
        w = std::make_unique<TProgramWindows>();
        w->showMain();
    }
    void cleanup() {
        TfrmRururiVevaDedizir* m = w->main();
        if (m->Session->State() != S::Ready || m->Countdown->Running()) {
            m->btnStopClick();
            QVERIFY(waitForState(m, S::Ready, 60000));
        }
        w.reset();
    }

    // Each second of the countdown is on the status line while nothing records; then the
    // recording starts as a plain Record would.
    void countdownShowsTheSecondsThenRecords() {
        RecorderOptions.StartDelay = 3;
        TfrmRururiVevaDedizir* m = w->main();
        struct TTick {
            int remaining;
            S state;
            QString status;
            bool stopEnabled;
        };
        QList<TTick> ticks;
        connect(m->Countdown, &TStartCountdown::Tick, m, [&](int remaining) {
            ticks << TTick{remaining, m->Session->State(), m->lblStatus->text(),
                           m->btnStop->isEnabled()};
        });
        const QStringList before = recordingsOnDisk();
        m->ReadyRecordImageClick();
        QCOMPARE(m->lblStatus->text(), QString("Recording starts in 3 s"));
        QVERIFY(m->Session->CurrentFile().isEmpty());
        QVERIFY(!IsRecording);
        QVERIFY(waitForState(m, S::Recording));
        QCOMPARE(ticks.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(ticks[i].remaining, 3 - i);
            QCOMPARE(ticks[i].state, S::Ready);
            QCOMPARE(ticks[i].status, QString("Recording starts in %1 s").arg(3 - i));
            QVERIFY(ticks[i].stopEnabled);
        }
        // The file comes with the recording, not with the countdown.
        QCOMPARE(recordingsOnDisk().size(), before.size() + 1);
        m->ReadyRecordImageClick();
        QVERIFY(waitForState(m, S::Ready, 60000));
        QVERIFY(QFileInfo(LastRecordingFile).size() > 0);
    }

    void stopDuringTheCountdownRecordsNothing_data() {
        QTest::addColumn<bool>("byRecordImage");
        QTest::newRow("Stop") << false;
        QTest::newRow("second press of Record") << true;
    }
    void stopDuringTheCountdownRecordsNothing() {
        QFETCH(bool, byRecordImage);
        RecorderOptions.StartDelay = 3;
        TfrmRururiVevaDedizir* m = w->main();
        const QStringList before = recordingsOnDisk();
        m->ReadyRecordImageClick();
        QVERIFY(m->Countdown->Running());
        if (byRecordImage)
            m->ReadyRecordImageClick();
        else
            m->btnStopClick();
        QVERIFY(!m->Countdown->Running());
        QVERIFY(m->btnStart->isEnabled());
        QVERIFY(!m->btnStop->isEnabled());
        QVERIFY(!m->lblStatus->text().startsWith("Recording starts"));
        QCOMPARE(m->ReadyRecordImage->picture(), QString("ReadyRecord_1"));
        // Longer than the countdown would have run: still nothing.
        QTest::qWait(4000);
        QCOMPARE(m->Session->State(), S::Ready);
        QVERIFY(LastRecordingFile.isEmpty());
        QCOMPARE(recordingsOnDisk(), before);
    }

    // The limit counts recorded length: a pause longer than the limit does not end the
    // recording; it ends by itself once the recorded length gets there, as a Stop would.
    void recordingStopsAtTheSetLengthNotCountingPauses() {
        TfrmRururiVevaDedizir* m = w->main();
        RecorderOptions.StopAfterMinutes = 2;
        m->Control->TimedStopMinute = 1'000'000; // a "minute" of one second
        m->ReadyRecordImageClick();
        QVERIFY(waitForState(m, S::Recording));
        m->btnPauseClick();
        QCOMPARE(m->Session->State(), S::Paused);
        QTest::qWait(3000);
        QCOMPARE(m->Session->State(), S::Paused);
        m->btnResumeClick();
        QVERIFY(waitForState(m, S::Ready, 60000));
        const QString log = m->mmoLog->toPlainText();
        QCOMPARE(log.count("Recording stopped after the set length of 2 min"), 1);
        const TMediaInfo media = ReadMedia(LastRecordingFile.toStdString());
        QVERIFY2(media.ok, media.error.c_str());
        // At least the limit, less one frame of 15 per second for where the last one ends.
        QVERIFY2(media.durationS >= 2.0 - 1.0 / 15, qPrintable(QString::number(media.durationS)));
        QVERIFY2(media.durationS < 30.0, qPrintable(QString::number(media.durationS)));
    }

    void noLimitWhenTurnedOff() {
        TfrmRururiVevaDedizir* m = w->main();
        RecorderOptions.StopAfterMinutes = 0;
        m->Control->TimedStopMinute = 1; // any length would be over a limit
        m->ReadyRecordImageClick();
        QVERIFY(waitForState(m, S::Recording));
        QVERIFY(QTest::qWaitFor([&] { return m->TimeLabel->text().contains("Size:"); }, 20000));
        QTest::qWait(1000);
        QCOMPARE(m->Session->State(), S::Recording);
        QVERIFY(!m->mmoLog->toPlainText().contains("Recording stopped after the set length"));
    }
};

KVC_UI_TEST_MAIN(RecordingLimitsTest)
#include "recordinglimits_test.moc"
