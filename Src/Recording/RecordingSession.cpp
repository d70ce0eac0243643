#include "RecordingSession.h"

#include "DisplaySession.h"
#include "FFEncoder.h"
#include "FFLogger.h"
#include "GDICapture.h"
#include "Muxer.h"
#include "RecordingTexts.h"
#include "ScreenAccess.h"
#include "UPublic.h"
#include "WindowPicker.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct TRecordingSession::TParts {
    // The logger first: the encoder's teardown may still log.
    std::unique_ptr<TFFLogger> Logger = std::make_unique<TFFLogger>();
    std::unique_ptr<TFFEncoder> Encoder = std::make_unique<TFFEncoder>();
};

TRecordingSession::TRecordingSession(QObject* parent)
    : QObject(parent), F(std::make_unique<TParts>()) {
    qRegisterMetaType<TRecordingSession::TState>();
    F->Logger->SetLogLevel(TLogLevel::llInfo);
    F->Logger->OnLog = [this](QObject*, int32_t tid, TLogLevel level, const std::string& msg) {
        Q_EMIT LibraryLog(tid, static_cast<int>(level), QString::fromStdString(msg));
    };
    F->Encoder->OnTerminate = [this](QObject*, const TTerminateInfo& info) {
        TRecordingEnd end;
        end.TaskIndex = info.TaskIndex;
        end.Failed = info.Exception;
        end.Message = QString::fromStdString(info.ExceptionMsg);
        EncoderEnded(end);
    };
    F->Encoder->OnProgress = [this](QObject*, const TProgressInfo& info) {
        TRecordingProgress p;
        p.FrameNumber = info.FrameNumber;
        p.CurrentSize = info.CurrentSize;
        p.CurrentDuration = info.CurrentDuration;
        Q_EMIT Progress(p);
    };
}

TRecordingSession::~TRecordingSession() {
    DetachReports();
    StopAndWait();
    DetachLogger();
}

void TRecordingSession::SetState(TState state) {
    if (state == FState)
        return;
    FState = state;
    if (!FDetached)
        Q_EMIT StateChanged(state);
}

bool TRecordingSession::ToggleKeyDisplay() {
    const int32_t shown = FKeysShown.load() ? 0 : 1;
    FKeysShown.store(shown);
    return shown != 0;
}

void TRecordingSession::Start() {
    // The desktop's answer starts the recording asked for; a second press asks nothing more.
    if (FState == TState::WaitingForScreen)
        return;
    StartNow();
}

void TRecordingSession::StartNow() {
    if (FState == TState::Finishing) {
        Q_EMIT LogLine("The last recording is still being finished; a new one can start when it "
                       "is done.");
        return;
    }
    // No program sees another's clicks and keys on a Wayland session.
    const bool inputEvents = DisplaySession() != TDisplaySession::Wayland;
    if (!inputEvents && RecorderOptions.RecordVideo &&
        (RecorderOptions.ShowClicks || RecorderOptions.ShowKeys) && !FSaidNoInputEvents) {
        FSaidNoInputEvents = true;
        Q_EMIT LogLine("Clicks and keys are not shown on a Wayland session: the desktop does not "
                       "let a program see them.");
    }
    const auto buildTexts = [&](const TCaptureWindow& window) {
        return BuildRecordingTexts(RecorderOptions, reinterpret_cast<std::uintptr_t>(&FPauseFlag),
                                   avcodec_find_encoder_by_name("libfaac") != nullptr,
                                   reinterpret_cast<std::uintptr_t>(&FKeysShown), inputEvents,
                                   window);
    };
    TRecordingTexts texts = buildTexts({});
    if (texts.NothingToRecord) {
        Q_EMIT MessageBox("There is nothing to record: video and sound are both turned off "
                          "in the options.",
                          false);
        return;
    }

    // 1. The recordings folder.
    if (!QDir(AppDataFolder).exists() && !QDir().mkpath(AppDataFolder)) {
        Q_EMIT MessageBox("Failed to create folder: " + AppDataFolder, false);
        return;
    }

    // One window in place of the rectangle: the one picked, or the user clicks it now.
    TCaptureWindow window;
    if (RecorderOptions.RecordVideo && RecorderOptions.CaptureWindow) {
        if (!WaitForWindow(&window))
            return;
        texts = buildTexts(window);
    }

    // On a Wayland session the desktop has to share the screen first. It may ask the user, for
    // as long as the user likes; the start goes on once access has been granted.
    // A window shared by the desktop comes with its own permission.
    if (RecorderOptions.RecordVideo && window.Id == 0 && !WaitForScreenAccess())
        return;

    // 2. The libraries, checked on the first start of the run; then the capture device.
    TFFEncoder& encoder = *F->Encoder;
    if (!encoder.AVLibLoaded()) {
        if (!encoder.LoadAVLib((ExeFolder() + "LibAV").toStdString())) {
            Q_EMIT LogLine(QString::fromStdString(encoder.LastErrMsg()));
            return;
        }
        register_gdicapture();
    }

    // 3.-5.
    encoder.ClearTasks();
    const QString path =
        RecordingFilePath(AppDataFolder, QDateTime::currentDateTime(), texts.Extension);
    FPauseFlag.store(0);

    // 6.-9. The input.
    TInputOptions inputOptions;
    inputOptions.Reset();
    inputOptions.Options = texts.InputOptions.toStdString();
    const int task = encoder.AddTask(texts.Url.toStdString(), inputOptions);
    if (task < 0) {
        Q_EMIT LogLine("");
        Q_EMIT LogLine("***File open error: " + QString::fromStdString(encoder.LastErrMsg()));
        Q_EMIT LogLine("");
        return;
    }
    Q_EMIT LogLine("");
    Q_EMIT LogLine(QString::fromStdString(encoder.Decoders(task, 0).FileInfoText));

    // 10.-12. The output.
    if (!texts.Warning.isEmpty())
        Q_EMIT LogLine(texts.Warning);
    Q_EMIT LogLine("3.OO.Options: " + texts.OutputOptions);
    TOutputOptions outputOptions;
    outputOptions.Reset();
    outputOptions.Options = texts.OutputOptions.toStdString();
    if (encoder.SetOutput(task, path.toStdString(), outputOptions) < 0) {
        encoder.RemoveTask(task);
        Q_EMIT LogLine("");
        Q_EMIT LogLine("***Cannot do convert, error: " +
                       QString::fromStdString(encoder.LastErrMsg()));
        Q_EMIT LogLine("");
        return;
    }

    // 13.
    Q_EMIT LogLine("");
    Q_EMIT LogLine("***Can do convert.");
    Q_EMIT LogLine("");
    FFile = path;
    FWindowId = window.Id;
    LastRecordingFile = path;
    AddSavedRecording(path);
    SetState(TState::Recording);
    encoder.Start(1);
}

bool TRecordingSession::WaitForScreenAccess() {
    IScreenAccess* access = ScreenAccess();
    if (!access || access->IsReady())
        return true;
    // A request on its way (the replay's, or the marking window's) is joined: one share dialog,
    // and its answer starts this recording.
    Q_EMIT LogLine("");
    Q_EMIT LogLine("Asking the desktop to share the screen ...");
    SetState(TState::WaitingForScreen);
    QPointer<TRecordingSession> self(this);
    const bool asked = access->Request(
        [self] {
            if (!self || self->FState != TState::WaitingForScreen)
                return;
            Q_EMIT self->LogLine("The desktop shares the screen.");
            // Straight on to Recording: passing through Ready would let others take the screen
            // (the replay starts whenever the session is Ready).
            self->StartNow();
            IScreenAccess* now = ScreenAccess();
            if (self && self->FState == TState::WaitingForScreen && !(now && now->IsPending()))
                self->SetState(TState::Ready); // the start failed and said why
        },
        [self](const std::string& why) {
            if (!self || self->FState != TState::WaitingForScreen)
                return;
            Q_EMIT self->LogLine("");
            Q_EMIT self->LogLine("***" + QString::fromStdString(why));
            Q_EMIT self->LogLine("");
            self->SetState(TState::Ready);
        });
    if (!asked)
        SetState(TState::Ready);
    return false;
}

bool TRecordingSession::WaitForWindow(TCaptureWindow* window) {
    IWindowPicker* picker = WindowPicker();
    const QString unavailable =
        picker ? picker->Unavailable() : QStringLiteral("this session offers no way to pick one");
    if (!unavailable.isEmpty()) {
        if (!FSaidNoWindows) {
            FSaidNoWindows = true;
            Q_EMIT LogLine("A window cannot be recorded here (" + unavailable +
                           "); the rectangle is recorded.");
        }
        return true;
    }
    TPickedWindow picked;
    if (PickedWindowId != 0 && picker->Describe(PickedWindowId, &picked)) {
        window->Id = picked.Id;
        window->Width = picked.Width;
        window->Height = picked.Height;
        // On a Wayland session nobody knows where the window is: no frame around it.
        window->Frame = DisplaySession() != TDisplaySession::Wayland;
        Q_EMIT LogLine("Recording the window" +
                       (picked.Title.isEmpty() ? QString() : " \"" + picked.Title + "\"") +
                       QString(" (%1 x %2).").arg(picked.Width).arg(picked.Height));
        return true;
    }
    PickedWindowId = 0;
    if (picker->IsPicking())
        return false; // the click starts the recording
    QPointer<TRecordingSession> self(this);
    const bool asked = picker->Pick(
        [self](const TPickedWindow& w) {
            PickedWindowId = w.Id;
            if (!self || self->FState != TState::WaitingForWindow)
                return;
            self->SetState(TState::Ready);
            self->Start();
        },
        [self](const QString& why) {
            if (!self || self->FState != TState::WaitingForWindow)
                return;
            Q_EMIT self->LogLine("***" + why);
            self->SetState(TState::Ready);
        });
    if (!asked)
        return false;
    Q_EMIT LogLine(DisplaySession() == TDisplaySession::Wayland
                       ? "Asking the desktop to share the window to record (it may ask which) ..."
                       : "Click the window to record (Escape cancels).");
    SetState(TState::WaitingForWindow);
    return false;
}

void TRecordingSession::Stop() {
    // What the device grabbed before this call still reaches the file: the encoder takes it
    // from the device's queue before it closes the file.
    F->Encoder->Stop(false);
    if (FState == TState::Recording || FState == TState::Paused) {
        SetRecordingBeingFinished(FFile, true);
        SetState(TState::Finishing);
    }
}

void TRecordingSession::Pause() {
    F->Encoder->Pause();
    FPauseFlag.store(1);
    if (FState == TState::Recording)
        SetState(TState::Paused);
}

void TRecordingSession::Resume() {
    F->Encoder->Resume();
    FPauseFlag.store(0);
    if (FState == TState::Paused)
        SetState(TState::Recording);
}

void TRecordingSession::EncoderEnded(const TRecordingEnd& reported) {
    TRecordingEnd end = reported;
    if (end.TaskIndex >= 0 && end.Failed && FWindowId != 0) {
        // A window that was closed ends its recording like a screen that went away; the user
        // is told which of the two it was.
        TPickedWindow still;
        IWindowPicker* picker = WindowPicker();
        if (picker && !picker->Describe(FWindowId, &still)) {
            end.Message = "The window being recorded was closed or is no longer shared, so the "
                          "recording ended (" +
                          end.Message + ").";
            if (PickedWindowId == FWindowId)
                PickedWindowId = 0;
        }
    }
    if (end.TaskIndex >= 0) {
        // The recording has ended, by a stop or by itself (the input ended or failed); the file
        // is being finished until the final report.
        Q_EMIT Ended(end);
        if (FState == TState::Recording || FState == TState::Paused) {
            SetRecordingBeingFinished(FFile, true);
            SetState(TState::Finishing);
        }
        return;
    }
    SetRecordingBeingFinished(FFile, false);
    Q_EMIT Ended(end);
    SetState(TState::Ready);
}

void TRecordingSession::DetachReports() {
    FDetached = true;
    F->Encoder->OnProgress = nullptr;
    F->Encoder->OnTerminate = nullptr;
}

void TRecordingSession::StopAndWait() {
    JoinRecovery();
    F->Encoder->Stop(true);
    if (!F->Encoder->Running()) {
        SetRecordingBeingFinished(FFile, false);
        SetState(TState::Ready);
    }
}

void TRecordingSession::DetachLogger() {
    F->Logger->OnLog = nullptr;
}

bool TRecordingSession::EncoderRunning() const {
    return F->Encoder->Running();
}

void TRecordingSession::SetLogLevel(int level) {
    if (level >= 0 && level <= static_cast<int>(TLogLevel::llDebug))
        F->Logger->SetLogLevel(static_cast<TLogLevel>(level));
}

// ---- recordings left unfinished by a process that died

void TRecordingSession::RecoverInterruptedRecordings(const QString& folder,
                                                     const QStringList& listed) {
    JoinRecovery();
    static const QRegularExpression recordingName(
        "^\\d{4}-\\d{2}-\\d{2}-\\d{2}-\\d{2}-\\d{2}(-\\d+)?\\.mp4$");
    const QDir dir(folder);
    QStringList candidates;
    for (const QFileInfo& info : dir.entryInfoList({"*.mp4"}, QDir::Files)) {
        const QString path = info.absoluteFilePath();
        const bool isListed = std::any_of(listed.begin(), listed.end(), [&](const QString& l) {
            return QFileInfo(l).absoluteFilePath() == path;
        });
        // Never the file of a recording of this run.
        if ((isListed || recordingName.match(info.fileName()).hasMatch()) && path != FFile)
            candidates << path;
    }
    if (candidates.isEmpty()) {
        Q_EMIT RecoveryDone();
        return;
    }
    // Not to be opened until each has been looked at, and finished where needed.
    for (const QString& path : candidates)
        SetRecordingBeingFinished(path, true);
    FRecovering = candidates;
    FRecoveryStop = false;
    FRecovery = std::thread([this, candidates] {
        for (const QString& path : candidates) {
            QString line;
            std::string err;
            switch (FRecoveryStop ? TRecovery::NothingToDo
                                  : RecoverInterruptedRecording(path.toStdString(), err)) {
            case TRecovery::NothingToDo:
                break;
            case TRecovery::Finished:
                line = "Finished the interrupted recording " + path;
                break;
            case TRecovery::Failed:
                line = "***Cannot finish the interrupted recording " + path + ": " +
                       QString::fromStdString(err);
                break;
            }
            QMetaObject::invokeMethod(
                this,
                [this, path, line] {
                    SetRecordingBeingFinished(path, false);
                    FRecovering.removeAll(path);
                    if (!line.isEmpty())
                        Q_EMIT RecoveryLine(line);
                },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT RecoveryDone(); }, Qt::QueuedConnection);
    });
}

void TRecordingSession::JoinRecovery() {
    FRecoveryStop = true;
    if (FRecovery.joinable())
        FRecovery.join();
    // What the thread had no time to report is not being finished any more either.
    for (const QString& path : std::as_const(FRecovering))
        SetRecordingBeingFinished(path, false);
    FRecovering.clear();
}
