#include "TrayIcon.h"

#include "RururiVevaDedizirFrm.h"
#include "StartCountdown.h"
#include "UPublic.h"
#include "UTrimWin.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace {

// A round badge: the ready look is a dark ring with a red dot, recording a full red disc with a
// white ring, paused an amber disc with two bars; distinct in shape as well as in colour.
QPixmap drawLook(TTrayIcon::TLook look, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const QRectF outer(s * 0.06, s * 0.06, s * 0.88, s * 0.88);
    switch (look) {
    case TTrayIcon::TLook::Ready:
        p.setPen(QPen(QColor(0x3a, 0x3f, 0x47), s * 0.1));
        p.setBrush(QColor(0xe8, 0xea, 0xed));
        p.drawEllipse(outer.adjusted(s * 0.05, s * 0.05, -s * 0.05, -s * 0.05));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xb0, 0x1c, 0x1c));
        p.drawEllipse(QPointF(s / 2, s / 2), s * 0.2, s * 0.2);
        break;
    case TTrayIcon::TLook::Recording:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xe5, 0x1f, 0x1f));
        p.drawEllipse(outer);
        p.setPen(QPen(Qt::white, s * 0.07));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(s / 2, s / 2), s * 0.28, s * 0.28);
        break;
    case TTrayIcon::TLook::Paused:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xe0, 0x9a, 0x12));
        p.drawEllipse(outer);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(s * 0.33, s * 0.28, s * 0.12, s * 0.44));
        p.drawRect(QRectF(s * 0.55, s * 0.28, s * 0.12, s * 0.44));
        break;
    }
    return pixmap;
}

} // namespace

QIcon TTrayIcon::LookIcon(TLook look) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(drawLook(look, size));
    return icon;
}

TTrayIcon::TTrayIcon(TfrmRururiVevaDedizir* window)
    : QObject(window), FWindow(window), FMenu(std::make_unique<QMenu>()) {
    setObjectName("TrayIcon");
    FMenu->setObjectName("TrayMenu");
    TRecordingControl* control = window->Control;
    RecordStop = FMenu->addAction("Record", control, &TRecordingControl::RecordOrStop);
    PauseResume = FMenu->addAction("Pause", control, &TRecordingControl::PauseOrResume);
    // Enabled while the replay runs.
    SaveReplay = FMenu->addAction("Save replay", window, &TfrmRururiVevaDedizir::SaveReplayClick);
    SaveReplay->setEnabled(window->Replay->Running());
    connect(window->Replay, &TReplaySession::RunningChanged, SaveReplay, &QAction::setEnabled);
    FMenu->addSeparator();
    MarkArea = FMenu->addAction("Mark area", window, &TfrmRururiVevaDedizir::MarkWindowImageClick);
    OpenFolder =
        FMenu->addAction("Open folder", window, &TfrmRururiVevaDedizir::OpenFolderImageClick);
    ShowWindow = FMenu->addAction("Show window", this, &TTrayIcon::ShowMainWindow);
    TrimLast = FMenu->addAction("Trim last recording…", this, [this] {
        if (LastRecordingFile.isEmpty() || !TrimLast->isEnabled())
            return;
        TTrimWin trim(LastRecordingFile, FWindow);
        trim.exec();
    });
    TrimLast->setEnabled(false);
    FMenu->addSeparator();
    // The window's Close: it asks while recording, and its close query finishes the file.
    Quit = FMenu->addAction("Quit", window, &TfrmRururiVevaDedizir::CloseImageClick);

    Icon = new QSystemTrayIcon(this);
    Icon->setObjectName("TrayIconItem");
    Icon->setContextMenu(FMenu.get());
    connect(Icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger)
            ShowMainWindow();
    });

    using S = TRecordingSession::TState;
    connect(control, &TRecordingControl::StateChanged, this, [this](S state) {
        // A new recording starts at nothing; a resumed one goes on from where it was.
        if (state == S::WaitingForScreen || state == S::WaitingForWindow ||
            (state == S::Recording && FLook == TLook::Ready))
            FProgress = TRecordingProgress{};
        Update();
    });
    connect(control, &TRecordingControl::Progress, this, [this](const TRecordingProgress& p) {
        FProgress = p;
        Update();
    });
    connect(control->Countdown(), &TStartCountdown::Tick, this, &TTrayIcon::Update);
    connect(control->Countdown(), &TStartCountdown::Elapsed, this, &TTrayIcon::Update);
    connect(control->Countdown(), &TStartCountdown::Cancelled, this, &TTrayIcon::Update);
    window->installEventFilter(this);

    Update();
    Icon->show();
}

TTrayIcon::~TTrayIcon() {
    // The menu outlives the icon that refers to it.
    delete Icon;
    Icon = nullptr;
}

bool TTrayIcon::eventFilter(QObject* watched, QEvent* event) {
    // The window's close is never refused once it gets there: the program ends.
    if (watched == FWindow && event->type() == QEvent::Close && Icon)
        Icon->hide();
    return QObject::eventFilter(watched, event);
}

void TTrayIcon::ShowMainWindow() {
    FWindow->showNormal();
    FWindow->raise();
    FWindow->activateWindow();
}

void TTrayIcon::Update() {
    using S = TRecordingSession::TState;
    const S state = FWindow->Control->State();
    const bool counting = FWindow->Control->Counting();

    QString status;
    TLook look = TLook::Ready;
    switch (state) {
    case S::Ready:
        status = counting ? QString("Recording starts in %1 s").arg(FWindow->Countdown->Remaining())
                          : QString("Ready");
        break;
    case S::WaitingForScreen:
        status = "Waiting for the desktop to share the screen";
        break;
    case S::WaitingForWindow:
        status = "Waiting for a click on the window to record";
        break;
    case S::Recording:
        status = "Recording";
        look = TLook::Recording;
        break;
    case S::Paused:
        status = "Paused";
        look = TLook::Paused;
        break;
    case S::Finishing:
        status = "Finishing the file";
        break;
    }
    QStringList lines{AppTitle.isEmpty() ? FWindow->windowTitle() : AppTitle, status};
    if (state == S::Recording || state == S::Paused)
        lines << "Time: " + FormatDuration(FProgress.CurrentDuration) +
                     "   Size: " + FormatFileSize(FProgress.CurrentSize);
    // The last recording can be trimmed once its file is complete.
    TrimLast->setEnabled(state == S::Ready && !counting && !LastRecordingFile.isEmpty() &&
                         !IsRecordingBeingFinished(LastRecordingFile));
    const QString tip = lines.join('\n');
    if (Icon->toolTip() != tip)
        Icon->setToolTip(tip);
    if (!FLookSet || look != FLook) {
        FLook = look;
        FLookSet = true;
        Icon->setIcon(LookIcon(look));
    }

    const bool running = state == S::Recording || state == S::Paused;
    RecordStop->setText(running || counting ? "Stop" : "Record");
    PauseResume->setText(state == S::Paused ? "Resume" : "Pause");
    PauseResume->setEnabled(running);
}
