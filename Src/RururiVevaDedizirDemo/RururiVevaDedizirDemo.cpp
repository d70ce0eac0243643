// The program's entry: start-up in a fixed order, then the event loop.
#include <QApplication>

#include "AppWindows.h"
#include "DesktopIntegration.h"
#include "DisplaySession.h"
#include "FrameForm.h"
#include "FrameWindowSeam.h"
#include "PortalScreenCast.h"
#include "PortalScreenSource.h"
#include "PortalWindowPicker.h"
#include "RururiVevaDedizirFrm.h"
#include "SingleInstanceLock.h"
#include "UPublic.h"
#include "WindowPicker.h"

#include <memory>

int main(int argc, char* argv[]) {
    InitAppTitle();
    InitVersionFormatSettings();
    // Before the application object, so that a second copy ends without touching the display.
    // A lock that cannot be made at all lets the program run.
    if (AcquireInstanceLock(AppTitle.toStdString()) == TInstanceLockResult::HeldByAnother) {
        return 0;
    }
    InitAppDataFolder();
    LoadOptions();

    // On a Wayland session the program is a native Wayland client: through Xwayland it could
    // neither see the screen nor place its overlays. Qt falls back to X11 where it must.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        qgetenv("XDG_SESSION_TYPE").trimmed().toLower() == "wayland" &&
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "wayland;xcb");

    // The program reads no command line: Qt sees only the program's name.
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("kestrovane-video-capture"), nullptr};
    QApplication app(qtArgc, qtArgv);
    // Desktops match the windows to the menu entry and its icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.kestrovane.VideoCapture"));

    // On a Wayland session the screen comes from the desktop portal, which remembers the
    // user's permission through a token kept in the options file.
    std::unique_ptr<TPortalScreenCast> portal;
    if (DisplaySession() == TDisplaySession::Wayland) {
        TPortalScreenCast::TTokenStore tokens;
        tokens.Load = [] { return RecorderOptions.ScreenShareToken; };
        tokens.Save = [](const QString& token) {
            RecorderOptions.ScreenShareToken = token;
            SaveScreenShareToken();
        };
        portal = std::make_unique<TPortalScreenCast>(std::move(tokens));
        // The pointer's halo needs its position, which only the cursor's metadata gives.
        portal->PreferCursorMetadata = [] { return RecorderOptions.HighlightPointer; };
        SetScreenAccess(portal.get());
        SetScreenSourceFactory(CreatePortalScreenSource);
        // Windows that map the rectangle onto the screen need the monitor's size in pixels.
        QObject::connect(portal.get(), &TPortalScreenCast::AccessGranted, [](int w, int h) {
            if (w > 0 && h > 0)
                SetCapturePixelSize(QSize(w, h));
        });
    }

    // On X11 the user picks a window to record by clicking it; on a Wayland session the
    // desktop portal is asked whether it can share single windows at all.
    std::unique_ptr<IWindowPicker> windowPicker;
    if (DisplaySession() == TDisplaySession::Wayland) {
        TPortalScreenCast::TTokenStore windowTokens;
        windowTokens.Load = [] { return RecorderOptions.WindowShareToken; };
        windowTokens.Save = [](const QString& token) {
            RecorderOptions.WindowShareToken = token;
            SaveWindowShareToken();
        };
        auto picker = std::make_unique<TPortalWindowPicker>(std::move(windowTokens));
        QObject::connect(picker.get(), &TPortalWindowPicker::WindowLost, [](const QString& why) {
            if (frmRururiVevaDedizir)
                frmRururiVevaDedizir->AddLogLine("***The window is no longer shared: " + why);
        });
        windowPicker = std::move(picker);
    } else
        windowPicker = CreateX11WindowPicker();
    SetWindowPicker(windowPicker.get());

    // The capture device shows its frame window through this factory.
    SetFrameWindowFactory(FrameFormFactory());
    int rc = 0;
    {
        // The windows end with this block, after the event loop and before what they use.
        const TAppWindows windows;
        if (portal)
            QObject::connect(portal.get(), &TPortalScreenCast::AccessLost, frmRururiVevaDedizir,
                             [](const QString& why) {
                                 frmRururiVevaDedizir->AddLogLine(
                                     "***The screen is no longer shared: " + why);
                             });
        ConnectDesktopIntegration(frmRururiVevaDedizir);
        frmRururiVevaDedizir->show();
        // A recording that a crash left fragmented becomes a plain MP4, in the background; the
        // window has loaded the list of recordings as it was shown.
        QStringList listed;
        for (const TSavedRecordingsInfo& entry : SavedRecordingsList)
            listed << entry.t_LocalFile;
        frmRururiVevaDedizir->Session->RecoverInterruptedRecordings(AppDataFolder, listed);
        rc = app.exec();
    }
    SetFrameWindowFactory(nullptr);
    SetWindowPicker(nullptr);
    SetScreenAccess(nullptr);
    SetScreenSourceFactory(nullptr);
    return rc;
}
