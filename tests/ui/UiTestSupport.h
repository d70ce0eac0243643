// Shared pieces of the window tests: a main() that skips without a display, the program's
// windows created as start-up creates them, and a way to act inside a modal dialog or menu.
#pragma once

#include "../SkipReturnCode.h"

#include "AppWindows.h"
#include "DisplaySession.h"
#include "FrameForm.h"
#include "FrameWindowSeam.h"
#include "MarkVideoOverlay.h"
#include "RururiVevaDedizirFrm.h"
#include "UAboutWin.h"
#include "UMarkVideoWindow.h"
#include "UOptionsWin.h"
#include "UPublic.h"
#include "USavedRecordingsWin.h"

#include <QApplication>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

#define KVC_UI_TEST_MAIN(TestClass)                                                                \
    int main(int argc, char** argv) {                                                              \
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {                                              \
            std::puts("SKIP: needs an X display; run under scripts/test-env");                     \
            return kSkipReturnCode;                                                                \
        }                                                                                          \
        qputenv("QT_QPA_PLATFORM", "xcb");                                                         \
        QApplication app(argc, argv);                                                              \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

// The windows in start-up's order, with the shared state as a fresh start leaves it, in an X11
// session unless the test says otherwise.
struct TProgramWindows {
    TProgramWindows() {
        SetDisplaySession(TDisplaySession::X11);
        SetCapturePixelSize(QSize());
        IsRecording = false;
        LastRecordingFile.clear();
        MarkWindowShown = false;
        StayOnTop = false;
        InitAppDataFolder();
        LoadOptions();
        SavedRecordingsList.clear();
        SetFrameWindowFactory(FrameFormFactory());
        FWindows = std::make_unique<TAppWindows>();
    }
    ~TProgramWindows() {
        // Closing runs the close query; deleting afterwards must not run it again.
        FWindows.reset();
        SetFrameWindowFactory(nullptr);
    }
    TfrmRururiVevaDedizir* main() const { return frmRururiVevaDedizir; }
    void showMain() const {
        main()->show();
        QVERIFY(QTest::qWaitForWindowExposed(main()));
    }

private:
    std::unique_ptr<TAppWindows> FWindows;
};

// Runs `inside` as soon as a modal dialog or popup is open, then lets it end via `finish`
// (by default: closes it). Gives up after two seconds so a test never hangs.
inline void WhenModalOpens(std::function<void(QWidget*)> inside,
                           std::function<void(QWidget*)> finish = nullptr) {
    auto* timer = new QTimer;
    auto started = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* w = QApplication::activePopupWidget();
        if (!w)
            w = QApplication::activeModalWidget();
        ++*started;
        if (!w && *started < 200)
            return;
        timer->stop();
        timer->deleteLater();
        if (!w)
            return;
        inside(w);
        if (finish)
            finish(w);
        else
            w->close();
    });
    timer->start(10);
}
