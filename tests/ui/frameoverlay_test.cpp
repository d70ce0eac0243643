// The frame of Wayland sessions: a full-screen overlay that takes no input and draws only the
// ring just outside the captured rectangle, in the frame's colours, and that the factory picks
// by the session's kind.
#include "FrameOverlay.h"
#include "UiTestSupport.h"

#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <thread>

class FrameOverlayTest : public QObject {
    Q_OBJECT

    static TFrameWindowInfo info(const QRect& r) {
        TFrameWindowInfo i;
        i.x_off = r.x();
        i.y_off = r.y();
        i.width = r.width();
        i.height = r.height();
        return i;
    }
    static QImage picture(QWidget* w) {
        return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }

private Q_SLOTS:
    void cleanup() {
        SetCapturePixelSize(QSize());
        SetDisplaySession(TDisplaySession::X11);
    }

    void factoryPicksBySession_data() {
        QTest::addColumn<bool>("wayland");
        QTest::newRow("X11: the window around the rectangle") << false;
        QTest::newRow("Wayland: the full-screen overlay") << true;
    }
    void factoryPicksBySession() {
        QFETCH(bool, wayland);
        SetDisplaySession(wayland ? TDisplaySession::Wayland : TDisplaySession::X11);
        auto state = std::make_shared<TFrameWindowState>();
        IFrameWindow* created = FrameFormFactory()->create(info({10, 20, 320, 240}), state);
        QVERIFY(created);
        QCOMPARE(dynamic_cast<TFrameOverlay*>(created) != nullptr, wayland);
        QCOMPARE(dynamic_cast<TFrameForm*>(created) != nullptr, !wayland);
        QPointer<QWidget> widget = dynamic_cast<QWidget*>(created);
        created->release();
        QTRY_VERIFY(widget.isNull());
    }

    // The captured rectangle in the capture's pixels, on a 1920x1080 screen whose capture is
    // `capture` pixels large; every row shows at (10,20,320,240) on the screen.
    void ringJustOutsideTheRectangle_data() {
        QTest::addColumn<QSize>("capture");
        QTest::addColumn<QRect>("captured");
        QTest::newRow("unscaled") << QSize() << QRect(10, 20, 320, 240);
        QTest::newRow("ratio 2") << QSize(3840, 2160) << QRect(20, 40, 640, 480);
        // Half pixels round outward: the ring never covers a captured pixel.
        QTest::newRow("ratio 2, odd") << QSize(3840, 2160) << QRect(21, 41, 639, 479);
    }
    void ringJustOutsideTheRectangle() {
        QFETCH(QSize, capture);
        QFETCH(QRect, captured);
        SetCapturePixelSize(capture);
        FrameColorIndex = 1;
        auto state = std::make_shared<TFrameWindowState>();
        QPointer<TFrameOverlay> overlay = new TFrameOverlay(info(captured), state);
        QVERIFY(QTest::qWaitForWindowExposed(overlay.data()));
        QCOMPARE(overlay->Hole(), QRect(10, 20, 320, 240));
        QCOMPARE(overlay->geometry(), QGuiApplication::primaryScreen()->geometry());
        QVERIFY(overlay->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(overlay->windowHandle()->flags() & Qt::WindowTransparentForInput);
        // On X11 a window mask would cut the ring away; the flag alone lets input through.
        QVERIFY(overlay->windowHandle()->mask().isEmpty());

        const QImage img = picture(overlay);
        const QRgb red = QColor(255, 0, 0).rgba();
        // Two pixels on each side and at the corners.
        for (const QPoint p :
             {QPoint(8, 100), QPoint(9, 100), QPoint(330, 100), QPoint(331, 100), QPoint(100, 18),
              QPoint(100, 19), QPoint(100, 260), QPoint(100, 261), QPoint(8, 18), QPoint(331, 261)})
            QCOMPARE(img.pixel(p), red);
        // Inside, at its edges, and anywhere else: nothing.
        for (const QPoint p :
             {QPoint(10, 20), QPoint(329, 259), QPoint(170, 140), QPoint(7, 100), QPoint(332, 100),
              QPoint(100, 17), QPoint(100, 262), QPoint(900, 700), QPoint(0, 0)})
            QCOMPARE(qAlpha(img.pixel(p)), 0);
        overlay->release();
        QTRY_VERIFY(overlay.isNull());
    }

    void redUntilStartedThenFlashes() {
        FrameColorIndex = 1; // as at program start
        auto state = std::make_shared<TFrameWindowState>();
        QPointer<TFrameOverlay> overlay = new TFrameOverlay(info({10, 20, 320, 240}), state);
        QVERIFY(QTest::qWaitForWindowExposed(overlay.data()));
        QCOMPARE(overlay->Color(), QColor(255, 0, 0));
        state->started = 1;
        QTRY_COMPARE_WITH_TIMEOUT(overlay->Color(), QColor(0, 0, 255), 5000);
        QCOMPARE(picture(overlay).pixel(8, 100), QColor(0, 0, 255).rgba());
        QTRY_COMPARE_WITH_TIMEOUT(overlay->Color(), QColor(255, 0, 0), 5000);
        delete overlay;
    }

    void hidesWhenTheDeviceGoesAndIsReleasedOnTheGuiThread() {
        auto state = std::make_shared<TFrameWindowState>();
        QPointer<TFrameOverlay> overlay = new TFrameOverlay(info({10, 20, 320, 240}), state);
        QVERIFY(overlay->isVisible());
        IFrameWindow* created = overlay.data();
        std::thread teardown([&] {
            state->device_open = false;
            created->release();
        });
        teardown.join();
        QVERIFY(overlay); // not destroyed on the releasing thread
        QTRY_VERIFY(overlay.isNull());
    }
};

KVC_UI_TEST_MAIN(FrameOverlayTest)
#include "frameoverlay_test.moc"
