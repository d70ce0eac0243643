// The main window: the skinned panel from which the user does everything. A recording is run
// through the recording control; the window's controls call it and show what it reports.
#pragma once

#include "RecordingControl.h"
#include "UpdateCheck.h"

#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QDialog;
class QLineEdit;
class QMenu;
class QPushButton;
class TSkinImage;
class TStartCountdown;

class TfrmRururiVevaDedizir : public QWidget {
    Q_OBJECT
public:
    explicit TfrmRururiVevaDedizir(QWidget* parent = nullptr);
    ~TfrmRururiVevaDedizir() override;

    // ---- new-version check (NewVersionMessages.cpp)
    // Starts a check: wParam 0 for the automatic one after the show, 1 for "Check for
    // updates ..." (both post WM_CHECK_NEW_VERSION to this window, which lands here).
    void WMCheckNewVersion(int wParam);
    void WMNewVersionFound();
    void WMIsLatestVersion();
    // The boxes the check's messages show; tests put their own in place.
    static std::unique_ptr<INewVersionPrompts> NewVersionMessageBoxes(QWidget* owner);
    std::unique_ptr<INewVersionPrompts> NewVersionPrompts = NewVersionMessageBoxes(this);
    // Runs the checks; aborts and joins a running one when the window goes.
    std::unique_ptr<TNewVersionCheck> FNewVersionCheck = std::make_unique<TNewVersionCheck>(this);

protected:
    void customEvent(QEvent* event) override; // the check's messages

public:
    // ---- end of new-version check

    // ---- recording controls, progress and log (RecordingController.cpp, ProgressLog.cpp)
    // Creates the plain controls below and the recording control; called by the constructor
    // before the skin is applied.
    void CreateRecordingControls();
    QPushButton* btnStart = nullptr;
    QPushButton* btnStop = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnResume = nullptr;
    QComboBox* cboLogLevel = nullptr;
    QPlainTextEdit* mmoLog = nullptr;
    QLabel* lblStatus = nullptr;
    QLabel* TimeLabel = nullptr;
    // Start, stop, pause, resume, the start delay and the timed stop, for this window, the
    // hotkeys and the tray alike; a child of this window. The buttons follow its state.
    TRecordingControl* Control = nullptr;
    // The control's parts, which the window binds to: the session that runs the recordings, and
    // the replay of the last seconds while nothing is recorded (ReplayController.cpp).
    TRecordingSession* Session = nullptr;
    TReplaySession* Replay = nullptr;
    // The main menu's "Save replay", enabled while the replay runs.
    QAction* SaveReplayItem = nullptr;
    void CreateReplay();
    // Saves the replay (the hotkey, the tray and the menu).
    void SaveReplayClick();
    // After the options dialog: the replay restarts with the options saved.
    void ReplayOptionsChanged();
    // The control's delay between Record and the recording (RecorderOptions.StartDelay). While
    // it runs, Stop cancels it and nothing is recorded.
    TStartCountdown* Countdown = nullptr;

    void btnStartClick();
    void btnStopClick();
    void btnPauseClick();
    void btnResumeClick();
    // The control's and the session's reports.
    void SessionStateChanged(TRecordingSession::TState state);
    void FFEncoderTerminate(QObject* Sender, const TRecordingEnd& AEnd);
    void FFEncoderProgress(QObject* Sender, const TRecordingProgress& AProgressInfo);
    // The countdown's seconds on the status line.
    void CountdownTick(int remaining);
    void FFLoggerLog(QObject* Sender, int32_t AThreadID, int ALogLevel, const QString& ALogMsg);
    void cboLogLevelChange();
    // Adds one line (or several, for a text with line breaks) at the end of mmoLog; an empty
    // text adds an empty line, also as the very first line.
    void AddLogLine(const QString& text);
    bool FLogHasLines = false;
    // The status line of the last progress report, shown again once the file is finished.
    QString FLastStatus;

    // For the close query: no more progress or end reports; stop and wait; no more log lines.
    void DetachEncoderReports();
    void StopEncoderAndWait();
    void DetachLibraryLog();

    // The controller's message boxes: text, caption, and whether it carries the warning icon.
    // Tests put a function of their own in place so that nothing waits for a user.
    using TRecordingMessageBox = void (*)(QWidget* parent, const QString& text,
                                          const QString& caption, bool warning);
    static TRecordingMessageBox RecordingMessageBox;
    // ---- end of recording controller, progress and log

    // ---- skin (MainWindowSkin.cpp), stay-on-top (StayOnTop.cpp), image buttons, popup menu,
    // close query (MainWindow.cpp)

    // The visible surface: the background bitmap, the region text and nine image buttons.
    TSkinImage* BackgroundImage = nullptr;
    QLineEdit* Infotext = nullptr;
    TSkinImage* TopImage = nullptr;
    TSkinImage* HelpImage = nullptr;
    TSkinImage* MinImage = nullptr;
    TSkinImage* CloseImage = nullptr;
    TSkinImage* MarkWindowImage = nullptr;
    TSkinImage* ReadyRecordImage = nullptr;
    TSkinImage* PlayImage = nullptr;
    TSkinImage* OpenFolderImage = nullptr;
    TSkinImage* OptionsImage = nullptr;
    // Plain controls that the skin hides; the images call their handlers.
    QPushButton* ButtMarkWindow = nullptr;
    QPushButton* ButtOptions = nullptr;
    QPushButton* ButtAbout = nullptr;
    QPushButton* ButtOpenFolder = nullptr;
    QCheckBox* CBoxTop = nullptr;
    // The Help image's menu: Show recordings, Help, Check for updates ..., About.
    QMenu* PMenuMain = nullptr;
    QAction* S2 = nullptr;
    QAction* N1 = nullptr;
    QAction* S1 = nullptr;
    QAction* U1 = nullptr;
    QAction* N2 = nullptr;
    QAction* A1 = nullptr;

    // Hides the plain controls and lays out the skinned surface; once, at creation.
    void ApplySkin();
    // Makes the nine images buttons for the keyboard and screen readers: Tab order, names,
    // roles, and names and states that follow the pictures.
    void MakeImageButtons();
    // After a modal dialog: top-most again, with "TopOKButton_2" on the Top image.
    void RestoreStayOnTop();
    // Whether the window system is asked to keep the window above others.
    void SetTopMost(bool on);
    bool IsTopMost() const;
    // The first time in a run that stay-on-top is turned on in a Wayland session: a log line
    // saying that the desktop may ignore it, as Wayland compositors mostly do.
    void NoteStayOnTopRequest(bool on);
    // Shows a dialog modally; while it is open the window is not top-most.
    int ShowModalWithStayOnTopBracket(QDialog* dialog);

    void TopImageClick();
    void HelpImageClick();
    void MinImageClick();
    void CloseImageClick();
    void MarkWindowImageClick();
    void ReadyRecordImageClick();
    void PlayImageClick();
    void OpenFolderImageClick();
    void OptionsImageClick();
    void ButtMarkWindowClick();
    void ButtOptionsClick();
    void ButtAboutClick();
    void ButtOpenFolderClick();
    // Shows the rectangle's text that the Mark window or overlay reports.
    void MarkedRectChanged(const QString& text);
    void CBoxTopClick();
    void S2Click();
    void S1Click();
    void U1Click();
    void A1Click();

    // Runs the steps of the close query in order; the window then closes.
    void FormCloseQuery();
    // Called after each step of the close query with the step's name ("SaveSavedRecordings",
    // "SaveCaptureRect", "DetachEncoderReports", "StopEncoder", "DetachLogger"); for tests.
    std::function<void(const char* step)> OnCloseQueryStep;
    // Asks before closing while recording ("Recording, continue to close application?"); tests
    // answer in its place. Null asks the user.
    std::function<bool()> ConfirmCloseWhileRecording;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Wires an image button's press, click and release to its bitmaps and action.
    void WireImage(TSkinImage* image, std::function<QString()> downPicture,
                   std::function<QString()> upPicture, void (TfrmRururiVevaDedizir::*action)());
    bool FShownOnce = false;
    bool FStayOnTopNoted = false;
};

extern TfrmRururiVevaDedizir* frmRururiVevaDedizir;
