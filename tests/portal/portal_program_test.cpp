// The main window on a Wayland session whose desktop does not share the screen: pressing Record
// asks the portal and returns at once; when the user cancels the share dialog, or there is no
// portal, the log says why in one line, nothing is recorded and the window stays ready. The
// desktop's global shortcut for recording presses Record the same way.
#include "../ui/UiTestSupport.h"
#include "DesktopIntegration.h"
#include "FakePortal.h"
#include "PortalScreenCast.h"
#include "PortalScreenSource.h"
#include "ReplaySession.h"
#include "ScreenAccess.h"
#include "SkinImage.h"
#include "UOptionsWin.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A desktop whose share dialog stays open until the test answers it. Requests made meanwhile
// join the open one, as with the portal; `Dialogs` counts the dialogs it opened.
class THeldAccess : public IScreenAccess {
public:
    int Dialogs = 0;
    bool IsReady() const override { return FShared; }
    bool IsPending() const override { return !FWaiters.empty(); }
    bool Request(std::function<void()> granted,
                 std::function<void(const std::string&)> failed) override {
        if (FWaiters.empty())
            ++Dialogs;
        FWaiters.push_back({std::move(granted), std::move(failed)});
        return true;
    }
    void Answer(bool share) {
        FShared = share;
        auto waiters = std::move(FWaiters);
        FWaiters.clear();
        for (auto& [granted, failed] : waiters)
            share ? granted() : failed("the user did not share the screen");
    }

private:
    bool FShared = false;
    std::vector<std::pair<std::function<void()>, std::function<void(const std::string&)>>> FWaiters;
};

} // namespace

class PortalProgramTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TProgramWindows> FWindows;
    std::unique_ptr<TPortalScreenCast> FPortal;
    std::unique_ptr<TFakePortal> FFake;

    QString log() const { return frmRururiVevaDedizir->mmoLog->toPlainText(); }
    int recordings() const { return QDir(AppDataFolder).entryList({"*.mp4"}, QDir::Files).size(); }

private Q_SLOTS:
    void init() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under scripts/test-env");
        FWindows = std::make_unique<TProgramWindows>();
        SetDisplaySession(TDisplaySession::Wayland);
        FPortal = std::make_unique<TPortalScreenCast>(TPortalScreenCast::TTokenStore{});
        SetScreenAccess(FPortal.get());
        SetScreenSourceFactory(CreatePortalScreenSource);
        FWindows->showMain();
    }
    void cleanup() {
        FWindows.reset();
        SetScreenSourceFactory(nullptr);
        SetScreenAccess(nullptr);
        FPortal.reset();
        FFake.reset();
    }

    void refusedSharingRecordsNothing_data() {
        QTest::addColumn<bool>("portal");
        QTest::addColumn<QString>("says");
        QTest::newRow("user cancels the share dialog") << true << "***Screen sharing was cancelled";
        QTest::newRow("no portal on the bus") << false << "org.freedesktop.portal.Desktop";
    }
    void refusedSharingRecordsNothing() {
        QFETCH(bool, portal);
        QFETCH(QString, says);
        if (portal) {
            FFake = std::make_unique<TFakePortal>();
            QVERIFY(FFake->Registered());
            FFake->Behaviour.answerStart = false; // the dialog stays open until we answer
        }
        TfrmRururiVevaDedizir* main = FWindows->main();
        QElapsedTimer pressed;
        pressed.start();
        QTest::mouseClick(main->ReadyRecordImage, Qt::LeftButton);
        // The press returns while the desktop is still asking.
        QVERIFY(log().contains("Asking the desktop to share the screen"));
        QCOMPARE(main->lblStatus->text(),
                 QString("Waiting for the desktop to share the screen ..."));
        QVERIFY(!IsRecording);
        if (portal) {
            QVERIFY(QTest::qWaitFor([&] { return FFake->Calls.contains("Start"); }, 30000));
            // Another press while the dialog is open asks nothing more.
            QTest::mouseClick(main->ReadyRecordImage, Qt::LeftButton);
            QTest::qWait(100);
            QCOMPARE(FFake->Calls.count("CreateSession"), 1);
            FFake->AnswerStart(1);
        }
        QVERIFY(QTest::qWaitFor([&] { return log().contains(says); }, 30000));
        QCOMPARE(log().count("***"), 1);
        QVERIFY(!IsRecording);
        QCOMPARE(recordings(), 0);
        QVERIFY(main->btnStart->isEnabled());
        QVERIFY(!main->btnStop->isEnabled());
        QCOMPARE(main->ReadyRecordImage->picture(), QString("ReadyRecord_1"));
        QVERIFY(main->lblStatus->text().isEmpty());
    }

    void desktopShortcutPressesRecord() {
        FFake = std::make_unique<TFakePortal>();
        QVERIFY(FFake->Registered());
        FFake->Behaviour.globalShortcuts = true;
        FFake->Behaviour.answerStart = false;
        TfrmRururiVevaDedizir* main = FWindows->main();
        ConnectDesktopIntegration(main);
        // Record, Pause and Save replay.
        QVERIFY(QTest::qWaitFor([&] { return FFake->BoundShortcuts.size() == 3; }, 30000));
        // The keys of the default options, as the desktop's triggers.
        QCOMPARE(FFake->BoundShortcuts[0].Props.value("preferred_trigger").toString(),
                 QString("CTRL+ALT+r"));
        // Pause does nothing while there is no recording.
        FFake->ActivateShortcut("pause");
        FFake->ActivateShortcut("record");
        QVERIFY(QTest::qWaitFor([&] { return FFake->Calls.contains("Start"); }, 30000));
        QVERIFY(log().contains("Asking the desktop to share the screen"));
        QVERIFY(!log().contains("Global shortcuts"));
        FFake->AnswerStart(1);
        QVERIFY(
            QTest::qWaitFor([&] { return log().contains("Screen sharing was cancelled"); }, 30000));
        QVERIFY(!IsRecording);
        QVERIFY(main->btnStart->isEnabled());
    }

    // The replay is on and its share dialog is still open when Record is pressed: the recording
    // waits for that same dialog (never a second one), and its answer is the recording's. Shared,
    // the recording runs and the replay, never at the same time, follows it; refused, the window
    // is ready again, no dialog comes back by itself, and the next press asks again.
    void recordWhileTheReplayWaitsForTheDesktop_data() {
        QTest::addColumn<bool>("share");
        QTest::newRow("user shares") << true;
        QTest::newRow("user refuses") << false;
    }
    void recordWhileTheReplayWaitsForTheDesktop() {
        QFETCH(bool, share);
        THeldAccess access;
        SetScreenAccess(&access);
        SetScreenSourceFactory(nullptr); // a granted screen is the private X display's
        TfrmRururiVevaDedizir* main = FWindows->main();
        QList<TRecordingSession::TState> statesWhenReplayRan;
        connect(main->Replay, &TReplaySession::RunningChanged, this, [&](bool running) {
            if (running)
                statesWhenReplayRan << main->Session->State();
        });
        RecorderOptions.ReplaySeconds = 15;
        main->ReplayOptionsChanged(); // as the options dialog does when it is turned on
        QVERIFY(main->Replay->WaitingForScreen());
        QCOMPARE(access.Dialogs, 1);

        QTest::mouseClick(main->ReadyRecordImage, Qt::LeftButton);
        QCOMPARE(main->lblStatus->text(),
                 QString("Waiting for the desktop to share the screen ..."));
        QVERIFY(!main->Replay->WaitingForScreen());
        QTest::mouseClick(main->ReadyRecordImage, Qt::LeftButton); // a second press asks nothing
        QCOMPARE(access.Dialogs, 1);
        QVERIFY(!main->btnStart->isEnabled());

        const int before = recordings();
        access.Answer(share);
        if (share) {
            QVERIFY2(QTest::qWaitFor([] { return IsRecording; }, 20000), qPrintable(log()));
            QVERIFY(!main->Replay->Running());
            QTest::qWait(1000);
            main->ReadyRecordImageClick();
            QVERIFY(QTest::qWaitFor([&] { return main->Replay->Running(); }, 60000));
            QCOMPARE(recordings(), before + 1);
            QCOMPARE(log().count("The replay keeps the last 15 seconds."), 1);
            QCOMPARE(statesWhenReplayRan, QList{TRecordingSession::TState::Ready});
            QCOMPARE(access.Dialogs, 1);
            QVERIFY2(!log().contains("***The replay"), qPrintable(log()));
        } else {
            QVERIFY(QTest::qWaitFor([&] { return main->btnStart->isEnabled(); }, 20000));
            QCOMPARE(log().count("***the user did not share the screen"), 1);
            QCOMPARE(log().count("***"), 1); // the replay called off says nothing of it
            QVERIFY(main->lblStatus->text().isEmpty());
            QVERIFY(!main->Replay->Running());
            QVERIFY(!main->Replay->WaitingForScreen());
            QVERIFY2(log().contains("The replay waits until the desktop shares the screen"),
                     qPrintable(log()));
            QTest::qWait(300);
            QCOMPARE(access.Dialogs, 1);
            QVERIFY(!IsRecording);
            QCOMPARE(recordings(), before);
            // Not stuck: the next press asks again, and a refusal ends it the same way.
            QTest::mouseClick(main->ReadyRecordImage, Qt::LeftButton);
            QCOMPARE(access.Dialogs, 2);
            access.Answer(false);
            QVERIFY(QTest::qWaitFor([&] { return main->btnStart->isEnabled(); }, 20000));
            QVERIFY(statesWhenReplayRan.isEmpty());
        }
        main->Replay->Stop();
        SetScreenAccess(FPortal.get());
    }

    // No program sees clicks and keys here: the options say so and keep the stored choice, and
    // the log says it once however often Record is pressed.
    void clicksAndKeysAreSaidToBeUnavailable() {
        RecorderOptions.ShowClicks = true;
        RecorderOptions.ShowKeys = true;
        OptionsWin->show();
        QVERIFY(QTest::qWaitForWindowExposed(OptionsWin));
        QVERIFY(!OptionsWin->CBoxShowClicks->isEnabled());
        QVERIFY(!OptionsWin->CBoxShowKeys->isEnabled());
        QVERIFY(OptionsWin->CBoxShowKeys->isChecked());
        QVERIFY(OptionsWin->CBoxHighlightPointer->isEnabled());
        QVERIFY2(OptionsWin->LabelInputNote->text().contains("Wayland"),
                 qPrintable(OptionsWin->LabelInputNote->text()));
        OptionsWin->hide();
        TfrmRururiVevaDedizir* main = FWindows->main();
        for (int press = 0; press < 2; ++press) {
            QTest::mouseClick(main->ReadyRecordImage, Qt::LeftButton);
            // No portal on the bus: each press ends at once with a line.
            QVERIFY2(QTest::qWaitFor([&] { return log().count("***") == press + 1; }, 30000),
                     qPrintable(log()));
        }
        QCOMPARE(log().count("Clicks and keys are not shown on a Wayland session"), 1);
    }
};

KVC_UI_TEST_MAIN(PortalProgramTest)
#include "portal_program_test.moc"
