#include "DesktopIntegration.h"

#include "DesktopNotifier.h"
#include "DisplaySession.h"
#include "GlobalHotkeys.h"
#include "PortalShortcuts.h"
#include "RururiVevaDedizirFrm.h"
#include "Shell.h"
#include "TrayIcon.h"
#include "UPublic.h"
#include "UTrimWin.h"

#include <QFileInfo>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

// What a hotkey does, the same from X11 hotkeys and the desktop's global shortcuts.
void HotkeyActivated(TfrmRururiVevaDedizir* window, int index) {
    if (index == 2) {
        window->LogLine(window->Session->ToggleKeyDisplay() ? "Keys are shown again."
                                                            : "Keys are not shown now.");
    } else if (index == 0) {
        window->ReadyRecordImageClick();
    } else if (window->btnPause->isEnabled()) {
        window->btnPauseClick();
    } else if (window->btnResume->isEnabled()) {
        window->btnResumeClick();
    }
}

void ConnectHotkeys(TfrmRururiVevaDedizir* window) {
    QStringList keys{RecorderOptions.HotkeyRecord, RecorderOptions.HotkeyPause};
    const bool wayland = DisplaySession() == TDisplaySession::Wayland;
    // Only X11 lets the program see keys, so only there is the key display switched.
    const QString showKeys = wayland ? QString() : RecorderOptions.HotkeyShowKeys.trimmed();
    if (keys.join(QString()).trimmed().isEmpty() && showKeys.isEmpty())
        return; // all turned off in the options file
    if (wayland) {
        // No program may grab keys on Wayland: the desktop's global shortcuts, where it has them.
        auto* shortcuts = new TPortalShortcuts(QDBusConnection::sessionBus(), window);
        QObject::connect(shortcuts, &TPortalShortcuts::Message, window,
                         [window](const QString& text) { window->LogLine(text); });
        QObject::connect(shortcuts, &TPortalShortcuts::Activated, window,
                         [window](int index) { HotkeyActivated(window, index); });
        shortcuts->Grab(keys);
        return;
    }
    if (!showKeys.isEmpty())
        keys << showKeys;
    auto* hotkeys = new TGlobalHotkeys(window);
    for (const QString& problem : hotkeys->Grab(keys))
        window->LogLine(problem);
    QObject::connect(hotkeys, &TGlobalHotkeys::Activated, window,
                     [window](int index) { HotkeyActivated(window, index); });
}

void ConnectNotifications(TfrmRururiVevaDedizir* window) {
    auto* notifier = new TDesktopNotifier(QDBusConnection::sessionBus(), window);
    // A recording is saved when its file is finished without a failure on the way.
    auto failed = std::make_shared<bool>(false);
    QObject::connect(window->Session, &TRecordingSession::Ended, notifier,
                     [notifier, failed](const TRecordingEnd& end) {
                         if (end.TaskIndex >= 0) {
                             *failed = *failed || end.Failed;
                             return;
                         }
                         if (!*failed && !LastRecordingFile.isEmpty())
                             notifier->NotifySaved(LastRecordingFile);
                         *failed = false;
                     });
    QObject::connect(notifier, &TDesktopNotifier::PlayRequested,
                     [](const QString& path) { ShellOpenPath(path); });
    QObject::connect(notifier, &TDesktopNotifier::OpenFolderRequested,
                     [](const QString& path) { ShellOpenPath(QFileInfo(path).absolutePath()); });
    // Trimming waits for the event loop's next turn: the trim window runs a loop of its own.
    QObject::connect(
        notifier, &TDesktopNotifier::TrimRequested, window,
        [window](const QString& path) {
            QTimer::singleShot(0, window, [window, path] {
                TTrimWin trim(path, window);
                trim.exec();
            });
        },
        Qt::QueuedConnection);
}

void ConnectTray(TfrmRururiVevaDedizir* window) {
    // Without a tray host the window is all there is; a host that appears later is not looked
    // for.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    new TTrayIcon(window);
}

} // namespace

void ConnectDesktopIntegration(TfrmRururiVevaDedizir* window) {
    ConnectHotkeys(window);
    ConnectNotifications(window);
    ConnectTray(window);
}
