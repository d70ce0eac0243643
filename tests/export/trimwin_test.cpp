// The trim window as a person uses it: select a recording in the Saved Recordings dialog, press
// Trim…, move the handles with the keys, press Save; the cut file holds those frames and is listed.
#include "SavedRecordings.h"
#include "TestMedia.h"
#include "UPublic.h"
#include "USavedRecordingsWin.h"
#include "UTrimWin.h"

#include "FFEncoder.h"
#include "RecordingTexts.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

namespace {

bool Record(const QString& path) {
    TRecorderOptions o;
    o.RecWidth = 320;
    o.RecHeight = 240;
    o.RecordAudio = true;
    o.Audio_Bitrate = "128";
    o.Audio_SampleRate = "44100";
    o.Audio_Channels = 2;
    o.RecordVideo = true;
    o.Video_Bitrate = "1000";
    o.Video_Frames = "15";
    o.Video_Format = 1;
    TFFEncoder enc;
    bool ended = false;
    enc.OnTerminate = [&](QObject*, const TTerminateInfo& t) { ended = ended || t.TaskIndex < 0; };
    TInputOptions in;
    in.Options = "-f kvc_fake -s 320x240 -r 15 -duration 12";
    TOutputOptions out;
    out.Options = BuildRecordingTexts(o, 1, false).OutputOptions.toStdString();
    const int task = enc.AddTask("video+audio", in);
    if (task < 0 || enc.SetOutput(task, path.toStdString(), out) < 0 || !enc.Start(1))
        return false;
    for (int i = 0; i < 60000 && !ended; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    enc.Stop(true);
    return ended;
}

} // namespace

class TrimWinTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void trimFromTheSavedRecordingsWithTheKeys() {
        QTemporaryDir dir;
        AppDataFolder = dir.path() + "/";
        const QString src = dir.path() + "/2026-12-11-09-05-07.mp4";
        QVERIFY(Record(src));
        SavedRecordingsList = {{src, "", "", "MP4", "2026-12-11 09:05:07"}};

        TSavedRecordingsWin win;
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        QVERIFY(!win.ButtTrim->isEnabled()); // nothing selected
        QTreeWidget* list = win.RecordingsList;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->topLevelItem(0)).center());
        QVERIFY(win.ButtTrim->isEnabled());

        bool acted = false;
        QTimer::singleShot(0, this, [&] {
            // Whatever fails below, the window closes so that the test goes on to report it.
            const auto closeAtEnd = qScopeGuard([] {
                if (QWidget* w = QApplication::activeModalWidget())
                    w->close();
            });
            auto* trim = qobject_cast<TTrimWin*>(QApplication::activeModalWidget());
            QVERIFY(trim);
            QTRY_VERIFY_WITH_TIMEOUT(trim->IsReady(), 30000);
            QVERIFY(trim->StartHandle->hasFocus() || !trim->isActiveWindow());
            // Start: a second on, then three frames on. End: five seconds back from the last
            // frame, then four frames back.
            QTest::keyClick(trim->StartHandle, Qt::Key_PageUp);
            for (int i = 0; i < 3; ++i)
                QTest::keyClick(trim->StartHandle, Qt::Key_Right);
            for (int i = 0; i < 5; ++i)
                QTest::keyClick(trim->EndHandle, Qt::Key_PageDown);
            for (int i = 0; i < 4; ++i)
                QTest::keyClick(trim->EndHandle, Qt::Key_Left);
            QCOMPARE(trim->Span().firstFrame, 18);
            QCOMPARE(trim->Span().lastFrame, 100);
            QCOMPARE(trim->StartTime->text(), QString("0:00:01.200"));
            QCOMPARE(trim->EndTime->text(), QString("0:00:06.733"));
            // The pictures at both handles arrive.
            QTRY_VERIFY_WITH_TIMEOUT(!trim->StartPicture->pixmap().isNull() &&
                                         !trim->EndPicture->pixmap().isNull(),
                                     30000);
            QVERIFY(trim->ButtSave->isEnabled());
            QTest::mouseClick(trim->ButtSave, Qt::LeftButton);
            QTRY_VERIFY2_WITH_TIMEOUT(!trim->SavedPath().isEmpty(),
                                      qPrintable(trim->StatusText->text()), 120000);
            QTest::keyClick(trim, Qt::Key_Escape);
            acted = true;
        });
        QTest::mouseClick(win.ButtTrim, Qt::LeftButton);
        QVERIFY(acted);

        const QString cut = dir.path() + "/2026-12-11-09-05-07-trimmed.mp4";
        QCOMPARE(list->topLevelItemCount(), 2);
        QCOMPARE(list->topLevelItem(1)->text(0), cut);
        QCOMPARE(SavedRecordingsList.size(), 2);
        const TMediaInfo m = ReadMedia(cut.toStdString(), true);
        QVERIFY(m.ok);
        QCOMPARE(m.numbers.size(), size_t(83));
        QCOMPARE(m.numbers.front(), 18);
        QCOMPARE(m.numbers.back(), 100);
        win.close();
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::puts("SKIP: needs an X display; run under scripts/test-env");
        return 77;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    RegisterFakeInput();
    TrimWinTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "trimwin_test.moc"
