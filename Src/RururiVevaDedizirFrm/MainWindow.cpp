// The main window's own part: its creation, what the image buttons and the popup menu do, moving
// the window, and the close query. The skinned surface is in MainWindowSkin.cpp, stay-on-top in
// StayOnTop.cpp, and the recording controls and the progress and log handlers in
// RecordingController.cpp and ProgressLog.cpp.
#include "RururiVevaDedizirFrm.h"

#include "DisplaySession.h"
#include "FrameOverlay.h"
#include "MarkVideoOverlay.h"
#include "MarkedRect.h"
#include "Shell.h"
#include "SkinImage.h"
#include "SkinResources.h"
#include "StartCountdown.h"
#include "UAboutWin.h"
#include "UMarkVideoWindow.h"
#include "UOptionsWin.h"
#include "UPublic.h"
#include "USavedRecordingsWin.h"
#include "UpdateCheck.h"
#include "WindowDrag.h"
#include "WindowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

TfrmRururiVevaDedizir* frmRururiVevaDedizir = nullptr;

namespace {

QString fixed(const char* name) {
    return QString::fromLatin1(name);
}

} // namespace

TfrmRururiVevaDedizir::TfrmRururiVevaDedizir(QWidget* parent) : QWidget(parent) {
    setObjectName("frmRururiVevaDedizir");
    setFont(KvcFont());
    SetDialogAnchor(this);
    TFrameOverlay::SetLog(this, [this](const QString& line) { AddLogLine(line); });

    // The plain controls of this part; the skin hides them.
    ButtMarkWindow = new QPushButton("Mark Video Window", this);
    ButtMarkWindow->setObjectName("ButtMarkWindow");
    ButtOptions = new QPushButton("Options", this);
    ButtOptions->setObjectName("ButtOptions");
    ButtAbout = new QPushButton("About", this);
    ButtAbout->setObjectName("ButtAbout");
    ButtOpenFolder = new QPushButton("Open Folder", this);
    ButtOpenFolder->setObjectName("ButtOpenFolder");
    CBoxTop = new QCheckBox("Top", this);
    CBoxTop->setObjectName("CBoxTop");
    CBoxTop->setChecked(true);
    connect(ButtMarkWindow, &QPushButton::clicked, this,
            &TfrmRururiVevaDedizir::ButtMarkWindowClick);
    connect(ButtOptions, &QPushButton::clicked, this, &TfrmRururiVevaDedizir::ButtOptionsClick);
    connect(ButtAbout, &QPushButton::clicked, this, &TfrmRururiVevaDedizir::ButtAboutClick);
    connect(ButtOpenFolder, &QPushButton::clicked, this,
            &TfrmRururiVevaDedizir::ButtOpenFolderClick);
    connect(CBoxTop, &QCheckBox::clicked, this, &TfrmRururiVevaDedizir::CBoxTopClick);

    BackgroundImage = new TSkinImage(this);
    BackgroundImage->setObjectName("BackgroundImage");
    BackgroundImage->hide();
    Infotext = new QLineEdit(this);
    Infotext->setObjectName("Infotext");
    Infotext->setReadOnly(true);
    Infotext->setGeometry(10, 35, 320, 21);

    const auto makeImage = [this](const char* name) {
        auto* image = new TSkinImage(this);
        image->setObjectName(name);
        image->hide();
        return image;
    };
    TopImage = makeImage("TopImage");
    HelpImage = makeImage("HelpImage");
    MinImage = makeImage("MinImage");
    CloseImage = makeImage("CloseImage");
    MarkWindowImage = makeImage("MarkWindowImage");
    ReadyRecordImage = makeImage("ReadyRecordImage");
    PlayImage = makeImage("PlayImage");
    OpenFolderImage = makeImage("OpenFolderImage");
    OptionsImage = makeImage("OptionsImage");

    WireImage(
        TopImage, [] { return fixed(StayOnTop ? "TopOKButton_2" : "TopButton_2"); },
        [] { return fixed(StayOnTop ? "TopOKButton_1" : "TopButton_1"); },
        &TfrmRururiVevaDedizir::TopImageClick);
    WireImage(
        HelpImage, [] { return fixed("HelpButton_2"); }, [] { return fixed("HelpButton_1"); },
        &TfrmRururiVevaDedizir::HelpImageClick);
    WireImage(
        MinImage, [] { return fixed("MinButton_2"); }, [] { return fixed("MinButton_1"); },
        &TfrmRururiVevaDedizir::MinImageClick);
    WireImage(
        CloseImage, [] { return fixed("CloseButton_2"); }, [] { return fixed("CloseButton_1"); },
        &TfrmRururiVevaDedizir::CloseImageClick);
    WireImage(
        MarkWindowImage, [] { return fixed("MarkWindow_2"); },
        [] { return fixed(MarkWindowShown ? "MarkWindow_2" : "MarkWindow_1"); },
        &TfrmRururiVevaDedizir::MarkWindowImageClick);
    WireImage(
        ReadyRecordImage, [] { return fixed(IsRecording ? "Recording_2" : "ReadyRecord_2"); },
        [] { return fixed(IsRecording ? "Recording_1" : "ReadyRecord_1"); },
        &TfrmRururiVevaDedizir::ReadyRecordImageClick);
    WireImage(
        PlayImage, [] { return fixed("Play_2"); }, [] { return fixed("Play_1"); },
        &TfrmRururiVevaDedizir::PlayImageClick);
    WireImage(
        OpenFolderImage, [] { return fixed("OpenFolder_2"); }, [] { return fixed("OpenFolder_1"); },
        &TfrmRururiVevaDedizir::OpenFolderImageClick);
    WireImage(
        OptionsImage, [] { return fixed("Options_2"); }, [] { return fixed("Options_1"); },
        &TfrmRururiVevaDedizir::OptionsImageClick);

    PMenuMain = new QMenu(this);
    PMenuMain->setObjectName("PMenuMain");
    S2 = PMenuMain->addAction("Show recordings", this, &TfrmRururiVevaDedizir::S2Click);
    SaveReplayItem =
        PMenuMain->addAction("Save replay", this, &TfrmRururiVevaDedizir::SaveReplayClick);
    N1 = PMenuMain->addSeparator();
    S1 = PMenuMain->addAction("Help", this, &TfrmRururiVevaDedizir::S1Click);
    U1 = PMenuMain->addAction("Check for updates ...", this, &TfrmRururiVevaDedizir::U1Click);
    N2 = PMenuMain->addSeparator();
    A1 = PMenuMain->addAction("About", this, &TfrmRururiVevaDedizir::A1Click);

    // A press with any button on the free background moves the window.
    auto* drag = new TWindowDrag(this);
    drag->Buttons = Qt::AllButtons;
    BackgroundImage->installEventFilter(drag);

    // Creation, in order: title, skin, no frame, icon.
    setWindowTitle("Kestrovane Video Capture");
    CreateRecordingControls();
    ApplySkin();
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    const QIcon icon = LoadSkinIcon("AppIcon");
    QApplication::setWindowIcon(icon);
    setWindowIcon(icon);
    setFixedSize(340, 200);
    // The rectangle's text comes from the Mark window or the overlay.
    MarkedRectNotifier()->Reset();
    connect(MarkedRectNotifier(), &TMarkedRectNotifier::RectChanged, this,
            [this](const QRect&, const QString& text) { MarkedRectChanged(text); });
    connect(MarkedRectNotifier(), &TMarkedRectNotifier::MarkingEnded, this, [this] {
        MarkWindowImage->setPicture("MarkWindow_1");
        // The keyboard comes back to the window it opened the marking from.
        if (isVisible() && !isMinimized())
            activateWindow();
    });
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r(QPoint(0, 0), size());
        r.moveCenter(screen->geometry().center());
        move(r.topLeft());
    }
}

TfrmRururiVevaDedizir::~TfrmRururiVevaDedizir() {
    if (DialogAnchor() == this)
        SetDialogAnchor(nullptr);
    TFrameOverlay::DropLog(this);
}

void TfrmRururiVevaDedizir::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Not on a restore from minimised, which the window system reports as a spontaneous show.
    if (!event->spontaneous() && !FShownOnce) {
        FShownOnce = true;
        // The keyboard starts on Record.
        ReadyRecordImage->setFocus(Qt::OtherFocusReason);
        LoadSavedRecordings();
        // The automatic update check, once the show has completed.
        PostWindowMessage(this, WM_CHECK_NEW_VERSION, 0, 0);
    }
}

// ---- image buttons

void TfrmRururiVevaDedizir::HelpImageClick() {
    // Pressed with a key or by a screen reader: the menu opens below the image, not at the
    // pointer, which may be anywhere.
    if (HelpImage->ClickedWithoutPointer())
        PMenuMain->exec(HelpImage->mapToGlobal(QPoint(0, HelpImage->height())));
    else
        PMenuMain->exec(QCursor::pos());
}

void TfrmRururiVevaDedizir::MinImageClick() {
    showMinimized();
}

void TfrmRururiVevaDedizir::CloseImageClick() {
    if (IsRecording) {
        const bool yes = ConfirmCloseWhileRecording
                             ? ConfirmCloseWhileRecording()
                             : QMessageBox::question(this, windowTitle(),
                                                     "Recording, continue to close application?",
                                                     QMessageBox::Yes | QMessageBox::No,
                                                     QMessageBox::No) == QMessageBox::Yes;
        if (!yes)
            return;
    }
    close();
}

void TfrmRururiVevaDedizir::MarkWindowImageClick() {
    ButtMarkWindowClick();
    MarkWindowImage->setPicture(MarkWindowShown ? "MarkWindow_2" : "MarkWindow_1");
}

void TfrmRururiVevaDedizir::ReadyRecordImageClick() {
    // The next recording waits until the last one's file is finished; the session says so. A
    // second press during the countdown cancels it, as Stop does.
    const bool starts = Control->State() != TRecordingSession::TState::Finishing &&
                        !Control->Running() && !Control->Counting();
    Control->RecordOrStop();
    ReadyRecordImage->setPicture(starts ? "Recording_1" : "ReadyRecord_1");
}

void TfrmRururiVevaDedizir::PlayImageClick() {
    // A file that is being finished is not a whole MP4 yet.
    if (IsRecordingBeingFinished(LastRecordingFile)) {
        RecordingMessageBox(this, RecordingBeingFinishedText(LastRecordingFile), AppTitle, false);
        return;
    }
    if (!LastRecordingFile.isEmpty())
        ShellOpenPath(LastRecordingFile);
    else
        S2Click();
}

void TfrmRururiVevaDedizir::OpenFolderImageClick() {
    ButtOpenFolderClick();
}

void TfrmRururiVevaDedizir::OptionsImageClick() {
    ButtOptionsClick();
}

// ---- the hidden controls' handlers

void TfrmRururiVevaDedizir::ButtMarkWindowClick() {
    // On Wayland a window can neither be placed nor report where it is: the rectangle is marked
    // on a full-screen overlay instead of the movable Mark window.
    if (DisplaySession() == TDisplaySession::Wayland) {
        if (!MarkVideoOverlay)
            MarkVideoOverlay = new TMarkVideoOverlay;
        if (MarkWindowShown) {
            MarkVideoOverlay->close();
        } else {
            MarkWindowShown = true;
            MarkVideoOverlay->Open();
        }
        return;
    }
    if (!MarkVideoWindow)
        return;
    if (MarkWindowShown) {
        // Its close query clears MarkWindowShown.
        MarkVideoWindow->close();
    } else {
        MarkWindowShown = true;
        MarkVideoWindow->show();
    }
}

void TfrmRururiVevaDedizir::MarkedRectChanged(const QString& text) {
    Infotext->setText(text);
}

void TfrmRururiVevaDedizir::ButtOptionsClick() {
    const TRecorderOptions before = RecorderOptions;
    ShowModalWithStayOnTopBracket(OptionsWin);
    if (TRecordingControl::ReplayOptionsDiffer(before, RecorderOptions))
        ReplayOptionsChanged();
}

void TfrmRururiVevaDedizir::ButtAboutClick() {
    if (AboutWin)
        AboutWin->exec();
}

void TfrmRururiVevaDedizir::ButtOpenFolderClick() {
    // The recordings' folder; made first so that the desktop has something to show before the
    // first recording.
    QDir().mkpath(AppDataFolder);
    ShellOpenPath(AppDataFolder);
}

// ---- the popup menu

void TfrmRururiVevaDedizir::S2Click() {
    ShowModalWithStayOnTopBracket(SavedRecordingsWin);
}

void TfrmRururiVevaDedizir::S1Click() {
    ShellOpen(QUrl(MakerSupportPage()));
}

void TfrmRururiVevaDedizir::U1Click() {
    PostWindowMessage(this, WM_CHECK_NEW_VERSION, 1, 0);
}

void TfrmRururiVevaDedizir::A1Click() {
    ShowModalWithStayOnTopBracket(AboutWin);
}

// ---- closing

void TfrmRururiVevaDedizir::FormCloseQuery() {
    const auto step = [this](const char* name) {
        if (OnCloseQueryStep)
            OnCloseQueryStep(name);
    };
    // A list that cannot be written must not keep the window open or skip the rest.
    SaveSavedRecordings();
    step("SaveSavedRecordings");
    SaveCaptureRect();
    step("SaveCaptureRect");
    DetachEncoderReports();
    step("DetachEncoderReports");
    StopEncoderAndWait();
    step("StopEncoder");
    DetachLibraryLog();
    step("DetachLogger");
}

void TfrmRururiVevaDedizir::closeEvent(QCloseEvent* event) {
    // A recording that has not started yet is not started by a closed window.
    Countdown->Cancel();
    FormCloseQuery();
    event->accept();
}
