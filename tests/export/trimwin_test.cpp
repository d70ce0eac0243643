// The trim window as a person uses it: select a recording in the Saved Recordings dialog, press
// Trim…, move the handles with the keys, press Save; the cut file holds those frames and is listed.
#include "FakeRecording.h"
#include "Options.h"
#include "SavedRecordings.h"
#include "TestMedia.h"
#include "UExportWin.h"
#include "UPublic.h"
#include "USavedRecordingsWin.h"
#include "UTrimWin.h"

#include "FFEncoder.h"
#include "RecordingTexts.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>

#include <chrono>
#include <cstdio>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

namespace {

bool Record(const QString& path) {
    TFFEncoder enc;
    bool ended = false;
    enc.OnTerminate = [&](QObject*, const TTerminateInfo& t) { ended = ended || t.TaskIndex < 0; };
    TInputOptions in;
    in.Options = "-f kvc_fake -s 320x240 -r 15 -duration 12";
    TOutputOptions out;
    out.Options = RecordingOutput(1);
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

    void gifAndWebmFromTheSavedRecordings() {
        QTemporaryDir dir;
        AppDataFolder = dir.path() + "/";
        const QString src = dir.path() + "/2026-12-11-10-00-00.mp4";
        QVERIFY(Record(src));
        SavedRecordingsList = {{src, "", "", "MP4", "2026-12-11 10:00:00"}};
        TSavedRecordingsWin win;
        win.show();
        QVERIFY(QTest::qWaitForWindowExposed(&win));
        QTreeWidget* list = win.RecordingsList;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->topLevelItem(0)).center());

        // GIF: the window shows size and expected bytes before saving; 5 fps typed in.
        bool acted = false;
        QTimer::singleShot(0, this, [&] {
            const auto closeAtEnd = qScopeGuard([] {
                if (QWidget* w = QApplication::activeModalWidget())
                    w->close();
            });
            auto* gif = qobject_cast<TExportWin*>(QApplication::activeModalWidget());
            QVERIFY(gif);
            QTRY_VERIFY_WITH_TIMEOUT(gif->IsReady(), 30000);
            gif->FrameRate->selectAll();
            QTest::keyClicks(gif->FrameRate, "5");
            QCOMPARE(gif->FrameRate->value(), 5);
            QTRY_VERIFY_WITH_TIMEOUT(gif->SizeText->text().contains("about"), 60000);
            QVERIFY2(gif->SizeText->text().startsWith("320x240, 60 pictures"),
                     qPrintable(gif->SizeText->text()));
            QTest::mouseClick(gif->ButtSave, Qt::LeftButton);
            QTRY_VERIFY2_WITH_TIMEOUT(!gif->SavedPath().isEmpty(),
                                      qPrintable(gif->StatusText->text()), 120000);
            acted = true;
        });
        QTest::mouseClick(win.ButtSaveGif, Qt::LeftButton);
        QVERIFY(acted);
        const TMediaInfo g = ReadMedia((dir.path() + "/2026-12-11-10-00-00.gif").toStdString());
        QVERIFY(g.ok);
        QCOMPARE(g.frames, 60);
        QCOMPARE(RecorderOptions.GifFps, 5); // the next GIF starts from it

        // WebM: Cancel right after Save leaves nothing.
        acted = false;
        QTimer::singleShot(0, this, [&] {
            const auto closeAtEnd = qScopeGuard([] {
                if (QWidget* w = QApplication::activeModalWidget())
                    w->close();
            });
            auto* webm = qobject_cast<TExportWin*>(QApplication::activeModalWidget());
            QVERIFY(webm);
            QTRY_VERIFY_WITH_TIMEOUT(webm->IsReady(), 30000);
            QTest::mouseClick(webm->ButtSave, Qt::LeftButton);
            QTest::mouseClick(webm->ButtCancel, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(webm->StatusText->text(),
                                      QString("Cancelled; nothing was written."), 60000);
            acted = true;
        });
        QTest::mouseClick(win.ButtSaveWebm, Qt::LeftButton);
        QVERIFY(acted);
        QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        QCOMPARE(names, QStringList({"2026-12-11-10-00-00.gif", "2026-12-11-10-00-00.mp4"}));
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
