// The marking overlay of Wayland sessions, on the private X display with the session forced to
// Wayland: drawing, moving and sizing the rectangle with the mouse, its limits, the keys, and
// how the rectangle reaches RecorderOptions and the main window's info line.
#include "ScreenAccess.h"
#include "SkinImage.h"
#include "UiTestSupport.h"
#include "WindowPlacement.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>

// A desktop that asks the user before it shares the screen: the answer comes when the test
// gives it.
class TAskingAccess : public IScreenAccess {
public:
    bool IsReady() const override { return false; }
    bool IsPending() const override { return bool(FGranted); }
    bool Request(std::function<void()> granted,
                 std::function<void(const std::string&)> failed) override {
        if (FGranted)
            return false;
        FGranted = std::move(granted);
        FFailed = std::move(failed);
        return true;
    }
    void Answer(bool share) {
        auto granted = std::move(FGranted);
        auto failed = std::move(FFailed);
        FGranted = nullptr;
        FFailed = nullptr;
        if (share)
            granted();
        else
            failed("refused");
    }

private:
    std::function<void()> FGranted;
    std::function<void(const std::string&)> FFailed;
};

class MarkOverlayTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TProgramWindows> w;

    static QRect optionsRect() {
        return {RecorderOptions.RecTop, RecorderOptions.RecLeft, RecorderOptions.RecWidth,
                RecorderOptions.RecHeight};
    }
    static void setOptionsRect(const QRect& r) {
        RecorderOptions.RecTop = r.x();
        RecorderOptions.RecLeft = r.y();
        RecorderOptions.RecWidth = r.width();
        RecorderOptions.RecHeight = r.height();
    }
    static QString info() { return frmRururiVevaDedizir->Infotext->text(); }
    static QString rectText(const QRect& r) {
        return QString("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    static QSize screenSize() { return QGuiApplication::primaryScreen()->geometry().size(); }
    // The Mark command of the main window, as the user gives it.
    void open() {
        QTest::mouseClick(w->main()->MarkWindowImage, Qt::LeftButton);
        QVERIFY(MarkVideoOverlay);
        QVERIFY(QTest::qWaitForWindowExposed(MarkVideoOverlay));
    }
    // The mouse over `p` with no button down. Sent straight to the overlay: QTest would move
    // the display's pointer, whose motion arrives at some later time.
    static void hover(QPoint p) {
        QMouseEvent me(QEvent::MouseMove, p, MarkVideoOverlay->mapToGlobal(p), Qt::NoButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(MarkVideoOverlay, &me);
    }
    // QTest takes the point (0,0) for the middle of the widget: tests stay off it.
    static void drag(QPoint from, QPoint to) {
        hover(from);
        QTest::mousePress(MarkVideoOverlay, Qt::LeftButton, {}, from);
        QTest::mouseMove(MarkVideoOverlay, (from + to) / 2);
        QTest::mouseMove(MarkVideoOverlay, to);
        QTest::mouseRelease(MarkVideoOverlay, Qt::LeftButton, {}, to);
    }

private Q_SLOTS:
    void init() {
        w = std::make_unique<TProgramWindows>();
        SetDisplaySession(TDisplaySession::Wayland);
        w->showMain();
        QCOMPARE(optionsRect(), QRect(10, 10, 320, 240));
    }
    void cleanup() {
        SetScreenAccess(nullptr);
        w.reset();
        SetDisplaySession(TDisplaySession::X11);
        SetCapturePixelSize(QSize());
    }

    void coversTheScreenWithTheStoredRectangle() {
        open();
        QVERIFY(MarkWindowShown);
        QVERIFY(!MarkVideoWindow->isVisible());
        QCOMPARE(MarkVideoOverlay->geometry(), QGuiApplication::primaryScreen()->geometry());
        QVERIFY(MarkVideoOverlay->windowState() & Qt::WindowFullScreen);
        QVERIFY(MarkVideoOverlay->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(MarkVideoOverlay->testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(MarkVideoOverlay->MarkedRect(), QRect(10, 10, 320, 240));
        // Showing writes nothing.
        QCOMPARE(optionsRect(), QRect(10, 10, 320, 240));
        QVERIFY(info().isEmpty());
        QVERIFY(MarkVideoOverlay->ButtAccept->font().bold());
        QVERIFY(MarkVideoOverlay->Buttcancel->font().bold());
    }

    // Buttons next to the rectangle wherever there is room for them, always on the screen.
    void buttonsNearTheRectangle_data() {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("outside");
        const QSize s = screenSize();
        QTest::newRow("middle") << QRect(400, 300, 640, 360) << true;
        QTest::newRow("at the bottom") << QRect(400, s.height() - 200, 640, 200) << true;
        QTest::newRow("narrow, at the right border") << QRect(s.width() - 30, 300, 30, 40) << true;
        QTest::newRow("whole screen") << QRect(QPoint(0, 0), s) << false;
    }
    void buttonsNearTheRectangle() {
        QFETCH(QRect, rect);
        QFETCH(bool, outside);
        setOptionsRect(rect);
        open();
        QCOMPARE(MarkVideoOverlay->MarkedRect(), rect);
        const QRect screen(QPoint(0, 0), screenSize());
        const QRect accept = MarkVideoOverlay->ButtAccept->geometry();
        const QRect cancel = MarkVideoOverlay->Buttcancel->geometry();
        QVERIFY(screen.contains(accept));
        QVERIFY(screen.contains(cancel));
        QVERIFY(accept.right() < cancel.left());
        QCOMPARE(accept.top(), cancel.top());
        QCOMPARE(accept.intersects(rect), !outside);
        // Near: within a band of 120 pixels around the rectangle.
        QVERIFY(rect.adjusted(-120, -120, 120, 120).contains(cancel));
    }

    // One drag with the left button from `press` to `to`, starting from the stored rectangle
    // (10,10,320,240) on a 1920x1080 screen; the cursor shown over `press` before it.
    void drags_data() {
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QRect>("expected");
        const int cross = Qt::CrossCursor, all = Qt::SizeAllCursor, fdiag = Qt::SizeFDiagCursor,
                  bdiag = Qt::SizeBDiagCursor, hor = Qt::SizeHorCursor, ver = Qt::SizeVerCursor;
        // Outside: a new rectangle from the press to the release.
        QTest::newRow("draw") << QPoint(600, 500) << QPoint(840, 680) << cross
                              << QRect(600, 500, 240, 180);
        QTest::newRow("draw up and left")
            << QPoint(900, 700) << QPoint(700, 600) << cross << QRect(700, 600, 200, 100);
        QTest::newRow("draw past the screen's corner")
            << QPoint(1800, 1000) << QPoint(2500, 1500) << cross << QRect(1800, 1000, 120, 80);
        QTest::newRow("draw tiny: never below 8 pixels")
            << QPoint(600, 500) << QPoint(602, 501) << cross << QRect(600, 500, 8, 8);
        // Inside: the rectangle moves, and stops at the screen's borders.
        QTest::newRow("move") << QPoint(100, 100) << QPoint(150, 130) << all
                              << QRect(60, 40, 320, 240);
        QTest::newRow("move past the top-left")
            << QPoint(100, 100) << QPoint(-40, -30) << all << QRect(0, 0, 320, 240);
        QTest::newRow("move past the bottom-right")
            << QPoint(100, 100) << QPoint(5000, 5000) << all << QRect(1600, 840, 320, 240);
        // Handles: corners size in both directions, edges in one.
        QTest::newRow("bottom-right corner")
            << QPoint(331, 251) << QPoint(431, 301) << fdiag << QRect(10, 10, 420, 290);
        QTest::newRow("top-left corner")
            << QPoint(9, 9) << QPoint(49, 59) << fdiag << QRect(50, 60, 280, 190);
        QTest::newRow("top-right corner")
            << QPoint(330, 10) << QPoint(300, -100) << bdiag << QRect(10, 0, 290, 250);
        QTest::newRow("right edge")
            << QPoint(330, 130) << QPoint(400, 200) << hor << QRect(10, 10, 390, 240);
        QTest::newRow("bottom edge")
            << QPoint(170, 250) << QPoint(100, 300) << ver << QRect(10, 10, 320, 290);
        QTest::newRow("left edge past the screen")
            << QPoint(10, 130) << QPoint(-60, 130) << hor << QRect(0, 10, 330, 240);
        QTest::newRow("right edge over the left one: 8 pixels stay")
            << QPoint(330, 130) << QPoint(0, 130) << hor << QRect(10, 10, 8, 240);
    }
    void drags() {
        QFETCH(QPoint, press);
        QFETCH(QPoint, to);
        QFETCH(int, cursor);
        QFETCH(QRect, expected);
        open();
        hover(press);
        QCOMPARE(int(MarkVideoOverlay->cursor().shape()), cursor);
        drag(press, to);
        QCOMPARE(MarkVideoOverlay->MarkedRect(), expected);
        // On an unscaled screen the capture's pixels are the logical ones.
        QCOMPARE(optionsRect(), expected);
        QCOMPARE(info(), rectText(expected));
        QVERIFY(MarkVideoOverlay->isVisible());
    }

    void clickOutsideKeepsTheRectangle() {
        open();
        QTest::mouseClick(MarkVideoOverlay, Qt::LeftButton, {}, QPoint(800, 800));
        QCOMPARE(MarkVideoOverlay->MarkedRect(), QRect(10, 10, 320, 240));
        QCOMPARE(optionsRect(), QRect(10, 10, 320, 240));
        QVERIFY(info().isEmpty());
    }

    // How the marking ends: the rectangle stays or the one from before comes back.
    void endings_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("keeps");
        QTest::newRow("Enter") << "Enter" << true;
        QTest::newRow("Return") << "Return" << true;
        QTest::newRow("Accept button") << "Accept" << true;
        QTest::newRow("Escape") << "Escape" << false;
        QTest::newRow("Cancel button") << "Cancel" << false;
        QTest::newRow("Mark command again") << "Mark" << true;
    }
    void endings() {
        QFETCH(QString, how);
        QFETCH(bool, keeps);
        // A first marking that is accepted; Cancel of the second one goes back to it.
        open();
        drag(QPoint(600, 500), QPoint(840, 680));
        QTest::keyClick(MarkVideoOverlay, Qt::Key_Enter);
        QVERIFY(!MarkVideoOverlay->isVisible());
        QVERIFY(!MarkWindowShown);
        QCOMPARE(optionsRect(), QRect(600, 500, 240, 180));

        open();
        QCOMPARE(MarkVideoOverlay->MarkedRect(), QRect(600, 500, 240, 180));
        drag(QPoint(700, 600), QPoint(750, 620));
        QCOMPARE(optionsRect(), QRect(650, 520, 240, 180));
        if (how == "Enter")
            QTest::keyClick(MarkVideoOverlay, Qt::Key_Enter);
        else if (how == "Return")
            QTest::keyClick(MarkVideoOverlay, Qt::Key_Return);
        else if (how == "Escape")
            QTest::keyClick(MarkVideoOverlay, Qt::Key_Escape);
        else if (how == "Accept")
            QTest::mouseClick(MarkVideoOverlay->ButtAccept, Qt::LeftButton);
        else if (how == "Cancel")
            QTest::mouseClick(MarkVideoOverlay->Buttcancel, Qt::LeftButton);
        else
            QTest::mouseClick(w->main()->MarkWindowImage, Qt::LeftButton);
        QVERIFY(!MarkVideoOverlay->isVisible());
        QVERIFY(!MarkWindowShown);
        QCOMPARE(w->main()->MarkWindowImage->picture(), QString("MarkWindow_1"));
        const QRect want = keeps ? QRect(650, 520, 240, 180) : QRect(600, 500, 240, 180);
        QCOMPARE(optionsRect(), want);
        QCOMPARE(info(), rectText(want));
    }

    // Arrows move the rectangle, Shift+arrows size it, Ctrl by ten; never off the screen.
    void arrowKeysMoveAndSize() {
        open();
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers mods;
            QRect want;
        } steps[] = {
            {Qt::Key_Right, Qt::NoModifier, {11, 10, 320, 240}},
            {Qt::Key_Down, Qt::ControlModifier, {11, 20, 320, 240}},
            {Qt::Key_Right, Qt::ShiftModifier, {11, 20, 321, 240}},
            {Qt::Key_Up, Qt::ShiftModifier | Qt::ControlModifier, {11, 20, 321, 230}},
            {Qt::Key_Left, Qt::ControlModifier, {1, 20, 321, 230}},
            {Qt::Key_Left, Qt::ControlModifier, {0, 20, 321, 230}},
        };
        for (const auto& step : steps) {
            QTest::keyClick(MarkVideoOverlay, step.key, step.mods);
            QCOMPARE(MarkVideoOverlay->MarkedRect(), step.want);
        }
        QCOMPARE(optionsRect(), QRect(0, 20, 321, 230));
        QTest::keyClick(MarkVideoOverlay, Qt::Key_Return);
        QVERIFY(!MarkVideoOverlay->isVisible());
        QCOMPARE(optionsRect(), QRect(0, 20, 321, 230));
    }

    void cancelOfTheFirstMarkingRestoresTheLoadedRectangle() {
        open();
        drag(QPoint(100, 100), QPoint(300, 200));
        QCOMPARE(optionsRect(), QRect(210, 110, 320, 240));
        QTest::keyClick(MarkVideoOverlay, Qt::Key_Escape);
        QCOMPARE(optionsRect(), QRect(10, 10, 320, 240));
        QCOMPARE(info(), QString("10,10,320,240"));
    }

    // Shown without the Mark command (MarkWindowShown clear), the overlay writes nowhere.
    void writesOnlyWhileTheMarkCommandHasItShown() {
        MarkVideoOverlay = new TMarkVideoOverlay;
        MarkVideoOverlay->Open();
        QVERIFY(QTest::qWaitForWindowExposed(MarkVideoOverlay));
        drag(QPoint(600, 500), QPoint(840, 680));
        QCOMPARE(MarkVideoOverlay->MarkedRect(), QRect(600, 500, 240, 180));
        QCOMPARE(optionsRect(), QRect(10, 10, 320, 240));
        QVERIFY(info().isEmpty());
    }

    // A scaled monitor: the stored rectangle is in the capture's pixels, the overlay's in
    // logical ones.
    void scaledCapture_data() {
        QTest::addColumn<QSize>("capture"); // the capture's picture of the 1920x1080 screen
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QRect>("shown");
        QTest::addColumn<QRect>("afterMove"); // moved by (10,5) logical pixels
        QTest::newRow("ratio 2") << QSize(3840, 2160) << QRect(200, 100, 1280, 720)
                                 << QRect(100, 50, 640, 360) << QRect(220, 110, 1280, 720);
        QTest::newRow("ratio 1.5") << QSize(2880, 1620) << QRect(150, 75, 960, 540)
                                   << QRect(100, 50, 640, 360) << QRect(165, 83, 960, 540);
        QTest::newRow("ratio 1.5, odd pixels")
            << QSize(2880, 1620) << QRect(151, 77, 961, 541) << QRect(101, 51, 640, 361)
            << QRect(167, 84, 960, 542);
    }
    void scaledCapture() {
        QFETCH(QSize, capture);
        QFETCH(QRect, stored);
        QFETCH(QRect, shown);
        QFETCH(QRect, afterMove);
        SetCapturePixelSize(capture);
        setOptionsRect(stored);
        open();
        QCOMPARE(MarkVideoOverlay->Ratio(), double(capture.width()) / screenSize().width());
        QCOMPARE(MarkVideoOverlay->MarkedRect(), shown);
        const QPoint mid = shown.center();
        drag(mid, mid + QPoint(10, 5));
        QCOMPARE(MarkVideoOverlay->MarkedRect(), shown.translated(10, 5));
        QCOMPARE(optionsRect(), afterMove);
        QCOMPARE(info(), rectText(afterMove));
    }

    // Where full-screen windows hide everything below them, the overlays float instead.
    void fullScreenHidesWindowsBelow_data() {
        QTest::addColumn<QByteArray>("desktop");
        QTest::addColumn<QByteArray>("swaySocket");
        QTest::addColumn<bool>("hides");
        QTest::newRow("sway") << QByteArray("sway") << QByteArray() << true;
        QTest::newRow("sway in a list") << QByteArray("wlroots:Sway") << QByteArray() << true;
        QTest::newRow("sway's socket") << QByteArray() << QByteArray("/run/sway-ipc.sock") << true;
        QTest::newRow("GNOME") << QByteArray("ubuntu:GNOME") << QByteArray() << false;
        QTest::newRow("KDE") << QByteArray("KDE") << QByteArray() << false;
        QTest::newRow("nothing known") << QByteArray() << QByteArray() << false;
    }
    void fullScreenHidesWindowsBelow() {
        QFETCH(QByteArray, desktop);
        QFETCH(QByteArray, swaySocket);
        QFETCH(bool, hides);
        QCOMPARE(FullScreenHidesWindowsBelow(desktop, swaySocket), hides);
    }

    // Where the desktop must share the screen first, the overlay shows once it has answered
    // (with the screen's picture where it shared, translucent where it refused), and a second
    // Mark command meanwhile cancels the showing.
    void showsOnceTheDesktopHasAnswered_data() {
        QTest::addColumn<bool>("share");
        QTest::newRow("shared") << true;
        QTest::newRow("refused") << false;
    }
    void showsOnceTheDesktopHasAnswered() {
        QFETCH(bool, share);
        TAskingAccess access;
        SetScreenAccess(&access);
        QTest::mouseClick(w->main()->MarkWindowImage, Qt::LeftButton);
        QVERIFY(MarkWindowShown);
        QVERIFY(access.IsPending());
        QVERIFY(!MarkVideoOverlay->isVisible());
        access.Answer(share);
        // Where the desktop shared, the overlay waits a moment for the stream's first picture.
        QTRY_VERIFY_WITH_TIMEOUT(MarkVideoOverlay->isVisible(), 15000);
        QVERIFY(QTest::qWaitForWindowExposed(MarkVideoOverlay));
        // No stream in this test: no picture, so the overlay is translucent.
        QVERIFY(MarkVideoOverlay->Backdrop().isNull());
        QCOMPARE(MarkVideoOverlay->MarkedRect(), QRect(10, 10, 320, 240));
    }
    void aSecondMarkCommandWhileAskingCancelsTheShowing() {
        TAskingAccess access;
        SetScreenAccess(&access);
        QTest::mouseClick(w->main()->MarkWindowImage, Qt::LeftButton);
        QVERIFY(access.IsPending());
        QTest::mouseClick(w->main()->MarkWindowImage, Qt::LeftButton);
        QVERIFY(!MarkWindowShown);
        access.Answer(true);
        QTest::qWait(200);
        QVERIFY(!MarkVideoOverlay->isVisible());
    }
};

KVC_UI_TEST_MAIN(MarkOverlayTest)
#include "markoverlay_test.moc"
