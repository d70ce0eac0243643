// The program's windows on the Wayland desktops (sway, GNOME), made in this process as start-up
// makes them (the real portal, its PipeWire stream, the capture device and the encoder) and
// driven with the test pointer: "Highlight the pointer" puts a halo where the pointer is in the
// recording where the desktop sends the cursor's position with the stream, and says in the log
// that it cannot where the desktop draws the cursor itself; the options say that clicks and keys
// cannot be shown, and the log says it once; the replay runs and "Save replay" from the menu
// writes a playable file of the screen's picture while the replay goes on.
#include "../wayland/Desktop.h"
#include "../wayland/PatternWindow.h"
#include "../wayland/WaylandTestSupport.h"

#include "DisplaySession.h"
#include "FrameForm.h"
#include "FrameWindowSeam.h"
#include "MarkVideoOverlay.h"
#include "PipeWireStream.h"
#include "PortalScreenCast.h"
#include "PortalScreenSource.h"
#include "RururiVevaDedizirFrm.h"
#include "TestMedia.h"
#include "UAboutWin.h"
#include "UMarkVideoWindow.h"
#include "UOptionsWin.h"
#include "UPublic.h"
#include "USavedRecordingsWin.h"

#include <QApplication>
#include <QCheckBox>
#include <QDBusInterface>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
// The recorded rectangle, clear of where sway puts the program's window (the middle).
const QRect kRect(1240, 180, 320, 240);
// Where the pointer rests inside it while the halo is looked for.
const QPoint kPointer(1400, 300);

// The cursor modes the desktop's screen-cast portal offers (4: the cursor as metadata).
uint OfferedCursorModes() {
    QDBusInterface portal("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                          "org.freedesktop.portal.ScreenCast");
    return portal.property("AvailableCursorModes").toUInt();
}

// Mean of B, G, R over the pixels of a BGRA picture at distance [r0, r1) from c, up and left
// of it.
std::array<double, 3> MeanInRing(const std::vector<uint8_t>& bgra, int width, QPoint c, int r0,
                                 int r1) {
    std::array<double, 3> sum{};
    int n = 0;
    for (int y = c.y() - r1; y <= c.y() + r1; ++y)
        for (int x = c.x() - r1; x <= c.x() + r1; ++x) {
            const double d = std::hypot(x - c.x(), y - c.y());
            // Up and left of c only: a cursor's picture lies down and right of its tip.
            if (d < r0 || d >= r1 || x > c.x() || y > c.y() || x < 0 || y < 0 || x >= width ||
                std::size_t((y * width + x) * 4 + 3) >= bgra.size())
                continue;
            for (int k = 0; k < 3; ++k)
                sum[k] += bgra[(y * width + x) * 4 + k];
            ++n;
        }
    for (double& s : sum)
        s /= std::max(n, 1);
    return sum;
}

// Runs `act` once `shown()` holds, from the event loop (also the loop of a modal dialog or menu
// that a click opened meanwhile); gives up after kWaitMs.
void WhenShown(QObject* context, std::function<bool()> shown, std::function<void()> act) {
    auto* timer = new QTimer(context);
    auto polls = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, context, [=] {
        if (!shown() && ++*polls < kWaitMs / 20)
            return;
        timer->stop();
        timer->deleteLater();
        if (shown())
            act();
    });
    timer->start(20);
}

} // namespace

class WaylandReplayInputTest : public QObject {
    Q_OBJECT
    TPatternWindow FPattern;
    VirtualPointerProcess FPointer;
    std::unique_ptr<TPortalScreenCast> FPortal;
    QRect FMain;

    TfrmRururiVevaDedizir* main() const { return frmRururiVevaDedizir; }
    QString log() const { return main()->mmoLog->toPlainText(); }
    QPoint OnMain(QPoint p) const { return FMain.topLeft() + p; }
    void Click(QPoint p) { QVERIFY(FPointer.ClickAt(p)); }
    void Park() {
        QCOMPARE(FPointer.Send(QString("move %1 %2").arg(kWidth - 8).arg(kHeight - 8).toLatin1()),
                 "ok");
    }
    static QStringList Recordings() {
        return QDir(AppDataFolder).entryList({"*.mp4"}, QDir::Files, QDir::Name);
    }

    // Record, rest `restMs` with the pointer at `at` (when given), Stop; the new file. The
    // pointer leaves for the Stop click only in the last half second or so.
    QString RecordFor(int restMs, std::optional<QPoint> at = std::nullopt) {
        const QStringList before = Recordings();
        const QPoint record = OnMain(QPoint(1 + 41, 158 + 20));
        Click(record);
        if (!QTest::qWaitFor([] { return IsRecording; }, 2 * kWaitMs))
            return {};
        if (at) {
            FPointer.Send(QString("move %1 %2").arg(at->x() - 1).arg(at->y()).toLatin1());
            QTest::qWait(100);
            FPointer.Send(QString("move %1 %2").arg(at->x()).arg(at->y()).toLatin1());
        }
        QTest::qWait(restMs);
        Click(record);
        if (!QTest::qWaitFor(
                [] {
                    return frmRururiVevaDedizir->Session->State() ==
                           TRecordingSession::TState::Ready;
                },
                2 * kWaitMs))
            return {};
        for (const QString& f : Recordings())
            if (!before.contains(f))
                return AppDataFolder + f;
        return {};
    }

private Q_SLOTS:
    void initTestCase() {
        if (OnKde())
            QSKIP(kKdeCannot);
        FPattern.setWindowTitle("KvcPattern");
        FPattern.setWindowFlags(Qt::FramelessWindowHint);
        QCOMPARE(ShowCoveringTheScreen(FPattern, "KvcPattern", QRect(0, 0, kWidth, kHeight)),
                 QRect(0, 0, kWidth, kHeight));
        QVERIFY(FPointer.Start(KVC_VPOINTER));

        // Start-up as the program's own, on this desktop.
        QCOMPARE(DisplaySession(), TDisplaySession::Wayland);
        InitAppTitle();
        InitVersionFormatSettings();
        InitAppDataFolder();
        LoadOptions();
        RecorderOptions.RecTop = kRect.x();
        RecorderOptions.RecLeft = kRect.y();
        RecorderOptions.RecWidth = kRect.width();
        RecorderOptions.RecHeight = kRect.height();
        RecorderOptions.HighlightPointer = true;
        RecorderOptions.ShowClicks = true;
        RecorderOptions.ShowKeys = true;
        FPortal = std::make_unique<TPortalScreenCast>(TPortalScreenCast::TTokenStore{});
        FPortal->PreferCursorMetadata = [] { return RecorderOptions.HighlightPointer; };
        SetScreenAccess(FPortal.get());
        SetScreenSourceFactory(CreatePortalScreenSource);
        QObject::connect(FPortal.get(), &TPortalScreenCast::AccessGranted, [](int w, int h) {
            if (w > 0 && h > 0)
                SetCapturePixelSize(QSize(w, h));
        });
        SetFrameWindowFactory(FrameFormFactory());
        frmRururiVevaDedizir = new TfrmRururiVevaDedizir;
        MarkVideoWindow = new TMarkVideoWindow;
        MarkVideoOverlay = new TMarkVideoOverlay;
        OptionsWin = new TOptionsWin;
        AboutWin = new TAboutWin;
        SavedRecordingsWin = new TSavedRecordingsWin;
        main()->show();
        const auto shown =
            WaitForWindow(QCoreApplication::applicationPid(), "Kestrovane Video Capture");
        QVERIFY2(shown, "the main window did not appear");
        QTest::qWait(1000);
        FMain = WaitForWindow(QCoreApplication::applicationPid(), "Kestrovane Video Capture")->rect;
        QCOMPARE(FMain.size(), QSize(340, 200));
        QVERIFY(!FMain.intersects(kRect.adjusted(-40, -40, 40, 40)));
    }
    void cleanupTestCase() {
        if (frmRururiVevaDedizir) {
            main()->Replay->Stop();
            main()->StopEncoderAndWait();
        }
        for (QWidget* w : std::initializer_list<QWidget*>{SavedRecordingsWin, AboutWin, OptionsWin,
                                                          MarkVideoOverlay, MarkVideoWindow})
            delete w;
        delete frmRururiVevaDedizir;
        frmRururiVevaDedizir = nullptr;
        SetFrameWindowFactory(nullptr);
        SetScreenSourceFactory(nullptr);
        SetScreenAccess(nullptr);
        FPortal.reset();
    }

    // The options, opened with the pointer, grey out clicks and keys and say why; the stored
    // choice stays.
    void optionsSayClicksAndKeysAreUnavailable() {
        bool checked = false;
        QObject context;
        WhenShown(
            &context, [] { return OptionsWin->isVisible(); },
            [&] {
                checked = true;
                QVERIFY(!OptionsWin->CBoxShowClicks->isEnabled());
                QVERIFY(!OptionsWin->CBoxShowKeys->isEnabled());
                QVERIFY(OptionsWin->CBoxShowKeys->isChecked());
                QVERIFY(OptionsWin->CBoxHighlightPointer->isEnabled());
                QCOMPARE(OptionsWin->LabelInputNote->text().contains(
                             "Clicks and keys cannot be shown on a Wayland desktop."),
                         true);
                OptionsWin->reject();
            });
        Click(OnMain(QPoint(257 + 41, 158 + 20)));
        QVERIFY(QTest::qWaitFor([&] { return checked && !OptionsWin->isVisible(); }, kWaitMs));
    }

    // A recording with "Highlight the pointer" on: where the desktop sends the cursor's position
    // with the stream (and the program asked for that), the halo is around the pointer in the
    // middle of the file, where the pointer rests; where it draws the cursor itself, the log says
    // the pointer cannot be highlighted. Either way the log says once that clicks and keys are not
    // shown.
    void recordingHighlightsThePointerWhereTheDesktopTellsWhereItIs() {
        const uint modes = OfferedCursorModes();
        qInfo("the desktop's screen cast offers cursor modes %u", modes);
        const QString path = RecordFor(3000, kPointer);
        Park();
        QVERIFY2(!path.isEmpty(), qPrintable(log()));
        QCOMPARE(log().count("Clicks and keys are not shown on a Wayland session"), 1);
        QVERIFY2(FPortal->IsReady(), qPrintable(log()));
        const TMediaInfo media = ReadMedia(path.toStdString(), true);
        QVERIFY2(media.ok, media.error.c_str());
        QCOMPARE(media.width, kRect.width());
        QCOMPARE(media.height, kRect.height());
        QVERIFY(!media.middleFrame.empty());
        const QPoint inFrame = kPointer - kRect.topLeft();
        const std::vector<uint8_t> pattern = CropFrame(FPattern.Pixels(), kWidth, kRect.x(),
                                                       kRect.y(), kRect.width(), kRect.height());
        // Around the pointer, clear of the cursor's own picture (down and right of its tip):
        // the halo tints the pattern yellow; far from it the pattern is untouched.
        const auto seenNear = MeanInRing(media.middleFrame, kRect.width(), inFrame, 3, 14);
        const auto patternNear = MeanInRing(pattern, kRect.width(), inFrame, 3, 14);
        const QPoint far = inFrame + QPoint(-120, 80);
        const auto seenFar = MeanInRing(media.middleFrame, kRect.width(), far, 0, 20);
        const auto patternFar = MeanInRing(pattern, kRect.width(), far, 0, 20);
        qInfo("near the pointer BGR %.0f %.0f %.0f (pattern %.0f %.0f %.0f)", seenNear[0],
              seenNear[1], seenNear[2], patternNear[0], patternNear[1], patternNear[2]);
        for (int k = 0; k < 3; ++k)
            QVERIFY2(std::abs(seenFar[k] - patternFar[k]) < 12, "the picture away from the pointer "
                                                                "changed");
        // Yellow: red and green up, blue down against the pattern.
        const double yellowing = (seenNear[2] - patternNear[2]) + (seenNear[1] - patternNear[1]) -
                                 2 * (seenNear[0] - patternNear[0]);
        if (modes & TPortalScreenCast::kCursorMetadata) {
            QVERIFY2(!FPortal->CursorInPicture(), "the program did not ask for the cursor's "
                                                  "position");
            QVERIFY2(yellowing > 30, qPrintable(QString("no halo: %1").arg(yellowing)));
            QVERIFY(!log().contains("The pointer cannot be highlighted"));
        } else {
            QVERIFY(FPortal->CursorInPicture());
            QVERIFY2(std::abs(yellowing) < 12, "a halo where the pointer's place is not known");
            QVERIFY2(log().contains("The pointer cannot be highlighted: the desktop draws it into "
                                    "the picture and does not tell where it is."),
                     qPrintable(log()));
        }
    }

    // The replay on this desktop: it runs on the screen the desktop shares, "Save replay" from
    // the menu writes the last seconds into a playable file of the rectangle while it goes on;
    // a recording in between, and the log still says only once that clicks and keys are not
    // shown.
    void replayRunsAndItsSaveIsPlayable() {
        RecorderOptions.ReplaySeconds = 15;
        main()->ReplayOptionsChanged(); // as the options dialog does when it is turned on
        QVERIFY2(QTest::qWaitFor([&] { return main()->Replay->Running(); }, 2 * kWaitMs),
                 qPrintable(log()));
        QTest::qWait(4000);

        QString saved;
        QObject context;
        connect(main()->Replay, &TReplaySession::Saved, &context,
                [&](const QString& path) { saved = path; });
        // The menu opens at the pointer, which stays there until the item is clicked.
        const QPoint help = OnMain(QPoint(291 + 7, 2 + 7));
        bool clicked = false;
        WhenShown(
            &context, [this] { return main()->PMenuMain->isVisible(); },
            [&] {
                QMenu* menu = main()->PMenuMain;
                QTest::qWait(300); // a person reads the menu first
                QVERIFY(main()->SaveReplayItem->isEnabled());
                const QPoint item = menu->actionGeometry(main()->SaveReplayItem).center();
                // Qt places the menu where the pointer was, in the window's coordinates.
                const QPoint onScreen = FMain.topLeft() + menu->pos() + item;
                clicked = FPointer.ClickAt(onScreen);
            });
        Click(help);
        QVERIFY(
            QTest::qWaitFor([&] { return clicked && !main()->PMenuMain->isVisible(); }, kWaitMs));
        QVERIFY2(QTest::qWaitFor([&] { return !saved.isEmpty(); }, 3 * kWaitMs), qPrintable(log()));
        QVERIFY(main()->Replay->Running());
        QCOMPARE(LastRecordingFile, saved);
        QVERIFY(!SavedRecordingsList.isEmpty());
        QCOMPARE(SavedRecordingsList.last().t_LocalFile, saved);

        const TMediaInfo media = ReadMedia(saved.toStdString(), true);
        QVERIFY2(media.ok, media.error.c_str());
        QCOMPARE(media.width, kRect.width());
        QCOMPARE(media.height, kRect.height());
        QVERIFY2(media.frames >= 3 * 15, qPrintable(QString("%1 frames").arg(media.frames)));
        QVERIFY(!media.keyFrameS.empty());
        QVERIFY(std::abs(media.keyFrameS.front() - media.firstVideoS) < 0.001);
        const double psnr =
            Psnr(media.lastFrame, CropFrame(FPattern.Pixels(), kWidth, kRect.x(), kRect.y(),
                                            kRect.width(), kRect.height()));
        QVERIFY2(psnr >= 30, qPrintable(QString("the replay's last frame: PSNR %1 dB").arg(psnr)));
        QVERIFY(media.sampleRate > 0);

        // A recording in between: the replay makes way and comes back.
        QVERIFY(!RecordFor(1500).isEmpty());
        QVERIFY2(QTest::qWaitFor([&] { return main()->Replay->Running(); }, 2 * kWaitMs),
                 qPrintable(log()));
        QCOMPARE(log().count("Clicks and keys are not shown on a Wayland session"), 1);
        QVERIFY2(!log().contains("The replay stopped"), qPrintable(log()));
        QCOMPARE(FPortal->SessionsOpened(), 1);
    }
};

KVC_WAYLAND_TEST_MAIN(QApplication, WaylandReplayInputTest)
#include "wayland_replay_input_test.moc"
