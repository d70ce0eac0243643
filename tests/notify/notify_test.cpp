// Notifications of a saved recording against a stand-in notification service on the test's
// private session bus: what is shown, which actions reach the program, and nothing at all when
// no service runs.
#include "DesktopNotifier.h"
#include "FakeNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class NotifyTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under scripts/test-env");
    }

    void savedRecordingWithItsActions() {
        TFakeNotifications service;
        QVERIFY(service.Registered());
        TDesktopNotifier notifier;
        QSignalSpy play(&notifier, &TDesktopNotifier::PlayRequested);
        QSignalSpy folder(&notifier, &TDesktopNotifier::OpenFolderRequested);
        const QString path = "/home/u/Documents/Kestrovane/VideoCapture/2026-12-12-18-00-00.mp4";
        notifier.NotifySaved(path);
        QVERIFY(QTest::qWaitFor([&] { return !service.Calls.isEmpty(); }, 20000));
        const QList<QVariant> call = service.Calls.first();
        QCOMPARE(call.value(0).toString(), QString("Kestrovane Video Capture"));
        QCOMPARE(call.value(3).toString(), QString("Recording saved"));
        QCOMPARE(call.value(4).toString(), QString("2026-12-12-18-00-00.mp4"));
        QCOMPARE(call.value(5).toStringList(),
                 QStringList({"play", "Play", "open-folder", "Open folder", "trim", "Trim…"}));
        QTest::qWait(200); // the reply with the id reaches the notifier

        // Actions of this notification reach the program; others' do not.
        service.Emit("ActionInvoked", {QVariant::fromValue(uint(99)), QString("play")});
        service.Emit("ActionInvoked", {QVariant::fromValue(uint(7)), QString("play")});
        QVERIFY(play.wait(20000));
        QCOMPARE(play.count(), 1);
        QCOMPARE(play.first().value(0).toString(), path);
        service.Emit("ActionInvoked", {QVariant::fromValue(uint(7)), QString("open-folder")});
        QVERIFY(folder.wait(20000));
        QCOMPARE(folder.first().value(0).toString(), path);
        QSignalSpy trim(&notifier, &TDesktopNotifier::TrimRequested);
        service.Emit("ActionInvoked", {QVariant::fromValue(uint(7)), QString("trim")});
        QVERIFY(trim.wait(20000));
        QCOMPARE(trim.first().value(0).toString(), path);

        // Once closed, the notification's actions are forgotten.
        service.Emit("NotificationClosed",
                     {QVariant::fromValue(uint(7)), QVariant::fromValue(uint(2))});
        service.Emit("ActionInvoked", {QVariant::fromValue(uint(7)), QString("play")});
        QTest::qWait(300);
        QCOMPARE(play.count(), 1);
    }

    void noServiceMeansNothing() {
        TDesktopNotifier notifier;
        QSignalSpy play(&notifier, &TDesktopNotifier::PlayRequested);
        notifier.NotifySaved("/tmp/x.mp4");
        QTest::qWait(300);
        QCOMPARE(play.count(), 0);
    }
};

QTEST_GUILESS_MAIN(NotifyTest)
#include "notify_test.moc"
