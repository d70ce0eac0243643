// The program's icon in the desktop's system tray: it shows whether the program is ready, records
// or is paused, says the state (and while recording the length and size so far) in its tooltip,
// and offers the main controls in its menu. Its recording entries call the recording control
// that the window's buttons call, the others the window's own handlers, so the tray does exactly
// what the window does.
#pragma once

#include "RecordingControl.h"

#include <QIcon>
#include <QObject>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class TfrmRururiVevaDedizir;

class TTrayIcon : public QObject {
    Q_OBJECT
public:
    enum class TLook { Ready, Recording, Paused };

    // Shows the icon; a child of the window, hidden once the window closes.
    explicit TTrayIcon(TfrmRururiVevaDedizir* window);
    ~TTrayIcon() override;

    QSystemTrayIcon* Icon = nullptr;
    QAction* RecordStop = nullptr;  // "Record", or "Stop" while recording or counting down
    QAction* PauseResume = nullptr; // "Pause", or "Resume" while paused
    QAction* SaveReplay = nullptr;
    QAction* MarkArea = nullptr;
    QAction* OpenFolder = nullptr;
    QAction* ShowWindow = nullptr;
    QAction* TrimLast = nullptr; // "Trim last recording…": the trim window for LastRecordingFile
    QAction* Quit = nullptr;

    TLook Look() const { return FLook; }
    // The picture of each look, drawn here rather than shipped.
    static QIcon LookIcon(TLook look);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Icon, tooltip and menu texts from the session's state, the countdown and the progress.
    void Update();
    void ShowMainWindow();

    TfrmRururiVevaDedizir* FWindow;
    std::unique_ptr<QMenu> FMenu;
    TLook FLook = TLook::Ready;
    bool FLookSet = false;
    TRecordingProgress FProgress;
};
