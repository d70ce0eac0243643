// On the Wayland desktops of scripts/test-env: the marking overlay offers "Record a window" only
// where the session can pick one, and otherwise says why in its place. The answer comes from the
// desktop's real screen-cast portal: sway's backend shares whole monitors only, so there the
// choice is missing and the overlay says that the desktop offers no single windows.
#include "PortalWindowPicker.h"
#include "SkinImage.h"
#include "UiTestSupport.h"

#include <QLabel>
#include <QPushButton>

namespace {

bool onWaylandDesktop() {
    return qgetenv("XDG_SESSION_TYPE") == "wayland" &&
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

class WindowChoiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void overlayOffersWhatThePortalOffers() {
        TPortalWindowPicker picker;
        QTRY_VERIFY_WITH_TIMEOUT(picker.Probed(), 20000);
        const bool portalHasWindows = picker.SourceTypes() & TPortalWindowPicker::kSourceWindow;
        QVERIFY2(picker.SourceTypes() & TPortalWindowPicker::kSourceMonitor,
                 qPrintable(picker.Unavailable()));
        if (!qEnvironmentVariableIsEmpty("SWAYSOCK"))
            QVERIFY(!portalHasWindows); // Debian 12's wlroots backend: monitors only
        SetWindowPicker(&picker);

        TProgramWindows w;
        SetDisplaySession(TDisplaySession::Wayland);
        w.showMain();
        QTest::mouseClick(w.main()->MarkWindowImage, Qt::LeftButton);
        QTRY_VERIFY(MarkVideoOverlay && MarkVideoOverlay->isVisible());

        const QString why = picker.Unavailable();
        QCOMPARE(MarkVideoOverlay->ButtPickWindow->isVisible(), why.isEmpty());
        QCOMPARE(MarkVideoOverlay->NoWindowText->isVisible(), !why.isEmpty());
        if (!portalHasWindows) {
            QVERIFY(!why.isEmpty());
            const QString said = MarkVideoOverlay->NoWindowText->text();
            QVERIFY2(said.contains("Record a window") && said.contains(why), qPrintable(said));
            QVERIFY2(said.contains("whole screens only"), qPrintable(said));
            // Where it is said, it can be read: on the screen, clear of the two buttons.
            const QRect text = MarkVideoOverlay->NoWindowText->geometry();
            QVERIFY(MarkVideoOverlay->rect().contains(text));
            QVERIFY(!text.intersects(MarkVideoOverlay->ButtAccept->geometry()));
            QVERIFY(!text.intersects(MarkVideoOverlay->Buttcancel->geometry()));
        }
        QTest::keyClick(MarkVideoOverlay, Qt::Key_Escape);
        QTRY_VERIFY(!MarkVideoOverlay->isVisible());
        SetWindowPicker(nullptr);
    }
};

int main(int argc, char** argv) {
    if (!onWaylandDesktop()) {
        std::puts("SKIP: needs the Wayland desktop; run under scripts/test-env --wayland");
        return kSkipReturnCode;
    }
    qputenv("QT_QPA_PLATFORM", "wayland");
    QApplication app(argc, argv);
    WindowChoiceTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "window_choice_test.moc"
