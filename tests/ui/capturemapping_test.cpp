// Rectangles between a screen's logical coordinates and the capture's pixels: nearest pixel for
// where a rectangle shows and where a marked one is recorded, outward for the frame's ring; the
// frame's strips around a rectangle, cut to the screen.
#include "CaptureMapping.h"
#include "DisplaySession.h"

#include <QTest>

#include <limits>

class CaptureMappingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mapping_data() {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QRect>("capture");
        QTest::addColumn<QRect>("logical");  // CaptureToLogical
        QTest::addColumn<QRect>("covering"); // CaptureToLogicalCovering
        QTest::addColumn<QRect>("back");     // LogicalToCapture(logical)
        QTest::newRow("ratio 1") << 1.0 << QRect(10, 20, 320, 240) << QRect(10, 20, 320, 240)
                                 << QRect(10, 20, 320, 240) << QRect(10, 20, 320, 240);
        QTest::newRow("ratio 2") << 2.0 << QRect(200, 100, 1280, 720) << QRect(100, 50, 640, 360)
                                 << QRect(100, 50, 640, 360) << QRect(200, 100, 1280, 720);
        // Odd pixels: halves round away from zero; the covering rectangle grows outward.
        QTest::newRow("ratio 2, odd") << 2.0 << QRect(11, 21, 641, 481) << QRect(6, 11, 320, 240)
                                      << QRect(5, 10, 321, 241) << QRect(12, 22, 640, 480);
        QTest::newRow("ratio 1.5") << 1.5 << QRect(150, 75, 960, 540) << QRect(100, 50, 640, 360)
                                   << QRect(100, 50, 640, 360) << QRect(150, 75, 960, 540);
        QTest::newRow("ratio 1.5, odd")
            << 1.5 << QRect(151, 77, 961, 541) << QRect(101, 51, 640, 361)
            << QRect(100, 51, 642, 361) << QRect(152, 77, 960, 541);
        QTest::newRow("ratio 1.25, whole monitor")
            << 1.25 << QRect(0, 0, 2400, 1350) << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 1080)
            << QRect(0, 0, 2400, 1350);
        QTest::newRow("ratio 0 counts as 1") << 0.0 << QRect(7, 8, 9, 10) << QRect(7, 8, 9, 10)
                                             << QRect(7, 8, 9, 10) << QRect(7, 8, 9, 10);
        QTest::newRow("NaN counts as 1")
            << std::numeric_limits<double>::quiet_NaN() << QRect(7, 8, 9, 10) << QRect(7, 8, 9, 10)
            << QRect(7, 8, 9, 10) << QRect(7, 8, 9, 10);
    }
    void mapping() {
        QFETCH(double, ratio);
        QFETCH(QRect, capture);
        QFETCH(QRect, logical);
        QFETCH(QRect, covering);
        QFETCH(QRect, back);
        QCOMPARE(CaptureToLogical(capture, ratio), logical);
        QCOMPARE(CaptureToLogicalCovering(capture, ratio), covering);
        QCOMPARE(LogicalToCapture(logical, ratio), back);
        // The covering rectangle holds every captured pixel.
        QVERIFY(LogicalToCapture(covering, ratio).contains(capture));
    }

    // Rectangles that touch on the screen touch in the capture: sizes come from rounded edges.
    // Capture pixels per logical pixel of a screen, as the desktops show a scaled monitor.
    void pixelRatio_data() {
        QTest::addColumn<QSize>("capture");
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<double>("dpr");
        QTest::addColumn<double>("ratio");
        QTest::newRow("unscaled") << QSize(1920, 1080) << QSize(1920, 1080) << 1.0 << 1.0;
        // sway and KDE: the screen in logical pixels.
        QTest::newRow("scale 2, logical layout")
            << QSize(1920, 1080) << QSize(960, 540) << 2.0 << 2.0;
        QTest::newRow("scale 1.5, logical layout, Qt rounds up")
            << QSize(1920, 1080) << QSize(1280, 720) << 2.0 << 1.5;
        // GNOME: the screen at its pixel size, windows on it scaled by 2.
        QTest::newRow("scale 2, laid out in pixels")
            << QSize(1920, 1080) << QSize(1920, 1080) << 2.0 << 2.0;
        QTest::newRow("capture not known yet") << QSize() << QSize(960, 540) << 2.0 << 2.0;
        QTest::newRow("nothing known") << QSize() << QSize() << 0.0 << 1.0;
    }
    void pixelRatio() {
        QFETCH(QSize, capture);
        QFETCH(QSize, screen);
        QFETCH(double, dpr);
        QFETCH(double, ratio);
        QCOMPARE(DecideCapturePixelRatio(capture, screen, dpr), ratio);
    }

    void touchingRectanglesStayTouching() {
        for (const double ratio : {1.25, 1.5, 1.75}) {
            for (int x = 0; x < 20; ++x) {
                const QRect a = LogicalToCapture(QRect(x, 0, 3, 1), ratio);
                const QRect b = LogicalToCapture(QRect(x + 3, 0, 5, 1), ratio);
                QCOMPARE(a.left() + a.width(), b.left());
            }
        }
    }

    void frameStrips_data() {
        QTest::addColumn<QRect>("hole");
        QTest::addColumn<QVector<QRect>>("strips");
        QTest::newRow("inside the screen")
            << QRect(10, 20, 320, 240)
            << QVector<QRect>{
                   {8, 18, 324, 2}, {8, 260, 324, 2}, {8, 20, 2, 240}, {330, 20, 2, 240}};
        QTest::newRow("at the top-left corner")
            << QRect(0, 0, 320, 240) << QVector<QRect>{{0, 240, 322, 2}, {320, 0, 2, 240}};
        QTest::newRow("at the bottom-right corner")
            << QRect(1600, 840, 320, 240)
            << QVector<QRect>{{1598, 838, 322, 2}, {1598, 840, 2, 240}};
        QTest::newRow("one pixel from the left edge")
            << QRect(1, 20, 100, 50)
            << QVector<QRect>{{0, 18, 103, 2}, {0, 70, 103, 2}, {0, 20, 1, 50}, {101, 20, 2, 50}};
        QTest::newRow("the whole screen") << QRect(0, 0, 1920, 1080) << QVector<QRect>{};
        QTest::newRow("empty") << QRect() << QVector<QRect>{};
    }
    void frameStrips() {
        QFETCH(QRect, hole);
        QFETCH(QVector<QRect>, strips);
        const QVector<QRect> got = FrameStrips(hole, QSize(1920, 1080), 2);
        QCOMPARE(got, strips);
        for (const QRect& s : got)
            QVERIFY(!s.intersects(hole));
    }
};

QTEST_APPLESS_MAIN(CaptureMappingTest)
#include "capturemapping_test.moc"
