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
#include <QSystemTrayIcon>
#include <QTimer>

#include <iterator>
#include <utility>
#include <vector>

namespace {

// What the hotkeys do.
enum class THotkeyAction { RecordStop, PauseResume, ShowKeys, SaveReplay };

// The hotkeys reach the recording through the recording control, as the window's buttons do;
// the window shows what follows from its state.
void HotkeyActivated(TfrmRururiVevaDedizir* window, THotkeyAction action) {
    TRecordingControl* control = window->Control;
    switch (action) {
    case THotkeyAction::ShowKeys:
        window->AddLogLine(control->Session()->ToggleKeyDisplay() ? "Keys are shown again."
                                                                  : "Keys are not shown now.");
        break;
    case THotkeyAction::RecordStop:
        control->RecordOrStop();
        break;
    case THotkeyAction::SaveReplay:
        control->Replay()->Save();
        break;
    case THotkeyAction::PauseResume:
        control->PauseOrResume();
        break;
    }
}

void ConnectHotkeys(TfrmRururiVevaDedizir* window) {
    const bool wayland = DisplaySession() == TDisplaySession::Wayland;
    if (wayland) {
        // No program may grab keys on Wayland: the desktop's global shortcuts, where it has them,
        // in the order of the portal's list (record, pause, save replay; an empty key is off).
        const QStringList keys{RecorderOptions.HotkeyRecord, RecorderOptions.HotkeyPause,
                               RecorderOptions.HotkeySaveReplay};
        if (keys.join(QString()).trimmed().isEmpty())
            return; // all turned off in the options file
        const THotkeyAction actions[] = {THotkeyAction::RecordStop, THotkeyAction::PauseResume,
                                         THotkeyAction::SaveReplay};
        auto* shortcuts = new TPortalShortcuts(QDBusConnection::sessionBus(), window);
        QObject::connect(shortcuts, &TPortalShortcuts::Message, window,
                         [window](const QString& text) { window->AddLogLine(text); });
        QObject::connect(shortcuts, &TPortalShortcuts::Activated, window,
                         [window, actions](int index) {
                             if (index >= 0 && index < int(std::size(actions)))
                                 HotkeyActivated(window, actions[index]);
                         });
        shortcuts->Grab(keys);
        return;
    }
    // X11: the keys set, each with what it does. Only X11 lets the program see keys, so only
    // there is the key display switched.
    QStringList keys{RecorderOptions.HotkeyRecord, RecorderOptions.HotkeyPause};
    std::vector<THotkeyAction> actions{THotkeyAction::RecordStop, THotkeyAction::PauseResume};
    for (const auto& [key, action] :
         {std::pair{RecorderOptions.HotkeyShowKeys.trimmed(), THotkeyAction::ShowKeys},
          std::pair{RecorderOptions.HotkeySaveReplay.trimmed(), THotkeyAction::SaveReplay}})
        if (!key.isEmpty()) {
            keys << key;
            actions.push_back(action);
        }
    if (keys.join(QString()).trimmed().isEmpty())
        return; // all turned off in the options file
    auto* hotkeys = new TGlobalHotkeys(window);
    for (const QString& problem : hotkeys->Grab(keys))
        window->AddLogLine(problem);
    QObject::connect(hotkeys, &TGlobalHotkeys::Activated, window, [window, actions](int index) {
        if (index >= 0 && index < int(actions.size()))
            HotkeyActivated(window, actions[std::size_t(index)]);
    });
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
    QObject::connect(window->Replay, &TReplaySession::Saved, notifier,
                     [notifier](const QString& path) {
                         notifier->NotifySaved(path, QStringLiteral("Replay saved"));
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
