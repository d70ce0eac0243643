// The frame of Wayland sessions: four strips just outside the captured rectangle, asked of the
// compositor's layer shell, that the factory picks by the session's kind; where the desktop has
// no such thing there is no frame and the log says once why. (Drawing on a real compositor is
// the Wayland end-to-end test's.)
#include "FrameOverlay.h"
#include "UiTestSupport.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>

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

private Q_SLOTS:
    void initTestCase() {
        // This display's session has no Wayland compositor.
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("WAYLAND_SOCKET");
    }
    void cleanup() {
        SetCapturePixelSize(QSize());
        SetDisplaySession(TDisplaySession::X11);
    }

    void factoryPicksBySession_data() {
        QTest::addColumn<bool>("wayland");
        QTest::newRow("X11: the window around the rectangle") << false;
        QTest::newRow("Wayland: the strips of the layer shell") << true;
    }
    void factoryPicksBySession() {
        QFETCH(bool, wayland);
        SetDisplaySession(wayland ? TDisplaySession::Wayland : TDisplaySession::X11);
        auto state = std::make_shared<TFrameWindowState>();
        IFrameWindow* created = FrameFormFactory()->create(info({10, 20, 320, 240}), state);
        QVERIFY(created);
        QCOMPARE(dynamic_cast<TFrameOverlay*>(created) != nullptr, wayland);
        QCOMPARE(dynamic_cast<TFrameForm*>(created) != nullptr, !wayland);
        QPointer<QObject> object = dynamic_cast<QObject*>(created);
        created->release();
        QTRY_VERIFY(object.isNull());
    }

    // The captured rectangle in the capture's pixels, on a 1920x1080 screen whose capture is
    // `capture` pixels large; every row shows at (10,20,320,240) on the screen. No window covers
    // the screen: the frame is four strips just outside the rectangle.
    void stripsJustOutsideTheRectangle_data() {
        QTest::addColumn<QSize>("capture");
        QTest::addColumn<QRect>("captured");
        QTest::newRow("unscaled") << QSize() << QRect(10, 20, 320, 240);
        QTest::newRow("ratio 2") << QSize(3840, 2160) << QRect(20, 40, 640, 480);
        // Half pixels round outward: the frame never covers a captured pixel.
        QTest::newRow("ratio 2, odd") << QSize(3840, 2160) << QRect(21, 41, 639, 479);
    }
    void stripsJustOutsideTheRectangle() {
        QFETCH(QSize, capture);
        QFETCH(QRect, captured);
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), QSize(1920, 1080));
        SetCapturePixelSize(capture);
        const int topLevels = QApplication::topLevelWidgets().size();
        auto state = std::make_shared<TFrameWindowState>();
        QPointer<TFrameOverlay> overlay = new TFrameOverlay(info(captured), state);
        QCOMPARE(overlay->Hole(), QRect(10, 20, 320, 240));
        const QVector<QRect> strips{
            {8, 18, 324, 2}, {8, 260, 324, 2}, {8, 20, 2, 240}, {330, 20, 2, 240}};
        QCOMPARE(overlay->Strips(), strips);
        QCOMPARE(QApplication::topLevelWidgets().size(), topLevels);
        overlay->release();
        QTRY_VERIFY(overlay.isNull());
    }

    void withoutALayerShellNoFrameAndOneLogLine() {
        TProgramWindows w;
        SetDisplaySession(TDisplaySession::Wayland);
        auto state = std::make_shared<TFrameWindowState>();
        for (int i = 0; i < 2; ++i) {
            QPointer<TFrameOverlay> overlay = new TFrameOverlay(info({10, 20, 320, 240}), state);
            QCOMPARE(overlay->StripsShown(), 0);
            overlay->release();
            QTRY_VERIFY(overlay.isNull());
        }
        const QString log = w.main()->mmoLog->toPlainText();
        QCOMPARE(log.count("No frame around the recorded area"), 1);
        QVERIFY2(log.contains("WAYLAND_DISPLAY"), qPrintable(log));
    }

    void releasedOnTheGuiThread() {
        auto state = std::make_shared<TFrameWindowState>();
        QPointer<TFrameOverlay> overlay = new TFrameOverlay(info({10, 20, 320, 240}), state);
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
