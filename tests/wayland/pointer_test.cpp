// The virtual pointer on the Wayland desktops of scripts/test-env (kvc_vpointer on sway, the
// desktop's own on GNOME, with the same commands): a native Wayland Qt window gets the presses,
// motion, releases and wheel steps it sends, at the output pixels it was told; on sway the seat
// has a pointer only while the tool runs.
#include "WaylandTestSupport.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace {

constexpr int kSeatPointer = 1; // wl_seat capability bit

struct MouseRecord {
    QEvent::Type type;
    QPoint pos;
    Qt::MouseButton button;
    Qt::MouseButtons buttons;
    QPoint angleDelta;
};

// A full-screen window that keeps every mouse event it gets.
class EventLogWindow : public QWidget {
public:
    QList<MouseRecord> events;

    std::optional<MouseRecord> Last(QEvent::Type type) const {
        for (auto it = events.crbegin(); it != events.crend(); ++it) {
            if (it->type == type)
                return *it;
        }
        return std::nullopt;
    }

protected:
    void mousePressEvent(QMouseEvent* e) override { Keep(e); }
    void mouseMoveEvent(QMouseEvent* e) override { Keep(e); }
    void mouseReleaseEvent(QMouseEvent* e) override { Keep(e); }
    void wheelEvent(QWheelEvent* e) override {
        events.append(
            {e->type(), e->position().toPoint(), Qt::NoButton, e->buttons(), e->angleDelta()});
    }

private:
    void Keep(QMouseEvent* e) {
        events.append({e->type(), e->position().toPoint(), e->button(), e->buttons(), {}});
    }
};

// The capabilities of seat0 as sway reports them, or -1 when swaymsg fails.
int SeatCapabilities() {
    QProcess swaymsg;
    swaymsg.start("swaymsg", {"-r", "-t", "get_seats"});
    QSignalSpy finished(&swaymsg, &QProcess::finished);
    if (!finished.wait(kWaitMs) || swaymsg.exitCode() != 0)
        return -1;
    const QJsonArray seats = QJsonDocument::fromJson(swaymsg.readAllStandardOutput()).array();
    for (const QJsonValue& seat : seats) {
        if (seat.toObject().value("name").toString() == "seat0")
            return seat.toObject().value("capabilities").toInt(-1);
    }
    return -1;
}

} // namespace

class WaylandPointerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (OnKde())
            QSKIP(kKdeCannot);
        // sway's headless seat starts without any pointer.
        if (OnSway())
            QCOMPARE(SeatCapabilities() & kSeatPointer, 0);
    }

    void seatHasAPointerWhileTheToolRuns() {
        if (!OnSway())
            QSKIP("only sway's seat shows when a pointer device comes and goes");
        VirtualPointerProcess vp;
        QVERIFY(vp.Start(KVC_VPOINTER));
        const int caps = SeatCapabilities();
        QVERIFY(caps >= 0);
        QVERIFY(caps & kSeatPointer);
        QVERIFY(vp.Quit());
        QTRY_COMPARE_WITH_TIMEOUT(SeatCapabilities() & kSeatPointer, 0, kWaitMs);
    }

    void windowGetsPressMotionAndReleaseWhereSent() {
        EventLogWindow w;
        QVERIFY(ShowFullScreen(w));
        VirtualPointerProcess vp;
        QVERIFY(vp.Start(KVC_VPOINTER));

        // The pointer comes onto the window first and rests there, as a hand does: GNOME drops a
        // press that follows the pointer's first jump onto a window at once.
        QCOMPARE(vp.Send("move 299 200"), QByteArray("ok"));
        QTest::qWait(150);
        QCOMPARE(vp.Send("move 300 200"), QByteArray("ok"));
        QTest::qWait(150);
        QCOMPARE(vp.Send("down"), QByteArray("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(w.Last(QEvent::MouseButtonPress).has_value(), kWaitMs);
        const MouseRecord press = *w.Last(QEvent::MouseButtonPress);
        QCOMPARE(press.pos, QPoint(300, 200));
        QCOMPARE(press.button, Qt::LeftButton);

        QCOMPARE(vp.Send("move 700 500"), QByteArray("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(w.Last(QEvent::MouseMove).has_value() &&
                                     w.Last(QEvent::MouseMove)->pos == QPoint(700, 500),
                                 kWaitMs);
        QCOMPARE(w.Last(QEvent::MouseMove)->buttons, Qt::MouseButtons(Qt::LeftButton));

        QCOMPARE(vp.Send("up"), QByteArray("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(w.Last(QEvent::MouseButtonRelease).has_value(), kWaitMs);
        const MouseRecord release = *w.Last(QEvent::MouseButtonRelease);
        QCOMPARE(release.pos, QPoint(700, 500));
        QCOMPARE(release.button, Qt::LeftButton);
        QCOMPARE(release.buttons, Qt::MouseButtons(Qt::NoButton));

        // A click at the far corner: one press and one release there, in that order.
        w.events.clear();
        QCOMPARE(vp.Send("move 1919 1079"), QByteArray("ok"));
        QCOMPARE(vp.Send("click"), QByteArray("ok"));
        QTRY_VERIFY_WITH_TIMEOUT(w.Last(QEvent::MouseButtonRelease).has_value(), kWaitMs);
        QList<MouseRecord> clicks;
        for (const MouseRecord& r : w.events) {
            if (r.type == QEvent::MouseButtonPress || r.type == QEvent::MouseButtonRelease)
                clicks.append(r);
        }
        QCOMPARE(clicks.size(), 2);
        QCOMPARE(clicks[0].type, QEvent::MouseButtonPress);
        QCOMPARE(clicks[0].pos, QPoint(1919, 1079));
        QCOMPARE(clicks[1].type, QEvent::MouseButtonRelease);
        QCOMPARE(clicks[1].pos, QPoint(1919, 1079));
        QVERIFY(vp.Quit());
    }

    void windowGetsWheelSteps() {
        EventLogWindow w;
        QVERIFY(ShowFullScreen(w));
        VirtualPointerProcess vp;
        QVERIFY(vp.Start(KVC_VPOINTER));
        // Onto the window from the next pixel, resting a moment, as a hand comes (see ClickAt).
        QCOMPARE(vp.Send("move 959 540"), QByteArray("ok"));
        QTest::qWait(150);
        QCOMPARE(vp.Send("move 960 540"), QByteArray("ok"));
        QTest::qWait(150);
        QCOMPARE(vp.Send("wheel 2"), QByteArray("ok"));
        // Two steps down: Qt's angle is negative, 120 a step. sway sends them as one event,
        // mutter as one a step.
        const auto turned = [&w] {
            QPoint sum;
            for (const MouseRecord& r : w.events)
                if (r.type == QEvent::Wheel)
                    sum += r.angleDelta;
            return sum;
        };
        QTRY_COMPARE_WITH_TIMEOUT(turned(), QPoint(0, -240), kWaitMs);
        for (const MouseRecord& r : w.events)
            if (r.type == QEvent::Wheel)
                QCOMPARE(r.pos, QPoint(960, 540));
        QVERIFY(vp.Quit());
    }

    void refusesBadCommandsAndCarriesOn_data() {
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("unknown") << QByteArray("jump 1 2");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("x at the output's width") << QByteArray("move 1920 10");
        QTest::newRow("y at the output's height") << QByteArray("move 10 1080");
        QTest::newRow("negative") << QByteArray("move -1 10");
        QTest::newRow("not a number") << QByteArray("move 1O 10");
        QTest::newRow("one coordinate") << QByteArray("move 10");
        QTest::newRow("button with argument") << QByteArray("down 2");
        QTest::newRow("no wheel steps") << QByteArray("wheel 0");
        QTest::newRow("too many wheel steps") << QByteArray("wheel 101");
    }
    void refusesBadCommandsAndCarriesOn() {
        QFETCH(QByteArray, command);
        VirtualPointerProcess vp;
        QVERIFY(vp.Start(KVC_VPOINTER));
        QVERIFY(vp.Send(command).startsWith("error "));
        QCOMPARE(vp.Send("move 10 10"), QByteArray("ok"));
        QVERIFY(vp.Quit());
    }

private:
    // Full screen on the only output, so that window pixels are output pixels.
    static bool ShowFullScreen(QWidget& w) {
        w.showFullScreen();
        return QTest::qWaitForWindowExposed(&w, kWaitMs) &&
               QTest::qWaitFor([&w] { return w.size() == QSize(1920, 1080); }, kWaitMs);
    }
};

KVC_WAYLAND_TEST_MAIN(QApplication, WaylandPointerTest)
#include "pointer_test.moc"
