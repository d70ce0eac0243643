#include "ReplaySession.h"

#include "DisplaySession.h"
#include "FFEncoder.h"
#include "GDICapture.h"
#include "RecordingTexts.h"
#include "ReplayRing.h"
#include "ReplayWriter.h"
#include "ScreenAccess.h"
#include "UPublic.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/time.h>
}

struct TReplaySession::TParts {
    std::unique_ptr<TFFEncoder> Encoder = std::make_unique<TFFEncoder>();
    std::shared_ptr<TReplayRing> Ring;
    // Last: its destructor lets the saves asked for end while the rest still exists. It exists
    // (with its thread) only while the replay runs or saves are being written.
    std::unique_ptr<TReplayWriter> Writer;
};

TReplaySession::TReplaySession(QObject* parent) : QObject(parent), F(std::make_unique<TParts>()) {
    F->Encoder->OnTerminate = [this](QObject*, const TTerminateInfo& info) {
        if (info.TaskIndex >= 0)
            EncoderEnded(info.Exception, QString::fromStdString(info.ExceptionMsg));
    };
}

void TReplaySession::MakeWriter() {
    if (F->Writer)
        return;
    QPointer<TReplaySession> self(this);
    // On the writer's thread: the end goes to this object's thread, which it never waits for.
    F->Writer =
        std::make_unique<TReplayWriter>([self](const std::string& path, const std::string& error) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, p = QString::fromStdString(path), e = QString::fromStdString(error)] {
                    if (self)
                        self->SaveEnded(p, e);
                },
                Qt::QueuedConnection);
        });
}

void TReplaySession::DropIdleWriter() {
    // No save on its way: the worker waits for work, so joining it takes no time.
    if (!FRunning && FPending.isEmpty())
        F->Writer.reset();
}

TReplaySession::~TReplaySession() {
    F->Encoder->OnTerminate = nullptr;
    F->Encoder->Stop(true);
    F->Writer.reset();
    F->Ring.reset();
}

bool TReplaySession::Running() const {
    return FRunning;
}

int64_t TReplaySession::MemoryBound(const TRecorderOptions& o) {
    const int64_t video = o.RecordVideo ? std::max<int64_t>(o.Video_Bitrate.toLongLong(), 0) : 0;
    const bool sound = o.RecordAudio || o.RecordDesktopSound;
    const int64_t audio = sound ? std::max<int64_t>(o.Audio_Bitrate.toLongLong(), 0) : 0;
    // H.264 may reach twice its bitrate for a while (its -maxrate).
    const TRecordingFormat& format = RecordingFormatAt(o.Video_Format);
    const int64_t peak = format.video == "mpeg4" ? 1 : 2;
    return ReplayMemoryBound(std::max(o.ReplaySeconds, 1), kReplayKeyFrameIntervalS,
                             video * 1000 * peak, audio * 1000);
}

void TReplaySession::Start(TAsk ask) {
    if (FRunning || FWaitingForScreen || RecorderOptions.ReplaySeconds <= 0)
        return;
    if (IScreenAccess* access = ScreenAccess();
        access && RecorderOptions.RecordVideo && !access->IsReady()) {
        if (ask == TAsk::Never) {
            Q_EMIT LogLine("The replay waits until the desktop shares the screen; the next "
                           "recording asks for it.");
            return;
        }
        Q_EMIT LogLine("Asking the desktop to share the screen for the replay ...");
        FWaitingForScreen = true;
        const uint64_t generation = ++FAskGeneration;
        QPointer<TReplaySession> self(this);
        const auto current = [self, generation] {
            return self && self->FWaitingForScreen && self->FAskGeneration == generation;
        };
        const bool asked = access->Request(
            [self, current] {
                if (!current())
                    return;
                self->FWaitingForScreen = false;
                self->Start(TAsk::Never);
            },
            [self, current](const std::string& why) {
                if (!current())
                    return;
                self->FWaitingForScreen = false;
                Q_EMIT self->LogLine("***The replay does not run: " + QString::fromStdString(why));
            });
        if (!asked)
            FWaitingForScreen = false;
        return;
    }
    TFFEncoder& encoder = *F->Encoder;
    if (!encoder.AVLibLoaded()) {
        if (!encoder.LoadAVLib((ExeFolder() + "LibAV").toStdString())) {
            Q_EMIT LogLine("***The replay does not run: " +
                           QString::fromStdString(encoder.LastErrMsg()));
            return;
        }
        register_gdicapture();
    }
    // Keys are not drawn into the replay: it runs unnoticed for hours, and typed passwords
    // would end up in it.
    TRecorderOptions options = RecorderOptions;
    options.ShowKeys = false;
    const TRecordingTexts texts =
        BuildReplayTexts(options, reinterpret_cast<std::uintptr_t>(&FPauseFlag),
                         avcodec_find_encoder_by_name("libfaac") != nullptr, 0,
                         DisplaySession() != TDisplaySession::Wayland);
    if (texts.NothingToRecord) {
        Q_EMIT LogLine("***The replay does not run: video and sound are both turned off.");
        return;
    }
    encoder.ClearTasks();
    FPauseFlag.store(0);
    TInputOptions in;
    in.Options = texts.InputOptions.toStdString();
    const int task = encoder.AddTask(texts.Url.toStdString(), in);
    if (task < 0) {
        Q_EMIT LogLine("***The replay does not run: " +
                       QString::fromStdString(encoder.LastErrMsg()));
        return;
    }
    auto ring = std::make_shared<TReplayRing>(RecorderOptions.ReplaySeconds * 1000000LL,
                                              MemoryBound(RecorderOptions));
    TOutputOptions out;
    out.Options = texts.OutputOptions.toStdString();
    // The path names the container only: the packets stay in memory.
    if (encoder.SetOutput(task, ("replay" + texts.Extension).toStdString(), out, ring) < 0) {
        encoder.ClearTasks();
        Q_EMIT LogLine("***The replay does not run: " +
                       QString::fromStdString(encoder.LastErrMsg()));
        return;
    }
    if (!encoder.Start(1)) {
        encoder.ClearTasks();
        Q_EMIT LogLine("***The replay does not run: " +
                       QString::fromStdString(encoder.LastErrMsg()));
        return;
    }
    MakeWriter();
    F->Ring = std::move(ring);
    FExtension = texts.Extension;
    FRunning = true;
    Q_EMIT LogLine(
        QString("The replay keeps the last %1 seconds.").arg(RecorderOptions.ReplaySeconds));
    Q_EMIT RunningChanged(true);
}

void TReplaySession::Stop() {
    FWaitingForScreen = false;
    ++FAskGeneration;
    const bool wasRunning = FRunning;
    // The end report this stop brings (delivered while the encoder is waited for) is no failure.
    FRunning = false;
    F->Encoder->Stop(true);
    F->Encoder->ClearTasks();
    // Saves on their way hold their own reference until they have taken their packets.
    F->Ring.reset();
    DropIdleWriter(); // else the last save's end drops it
    if (wasRunning)
        Q_EMIT RunningChanged(false);
}

void TReplaySession::EncoderEnded(bool failed, const QString& message) {
    if (!FRunning)
        return; // a stop asked for
    // The task goes with the next start (the worker is still finishing it now).
    F->Ring.reset();
    FRunning = false;
    DropIdleWriter();
    Q_EMIT LogLine("***The replay stopped: " + (failed ? message : QString("the input ended.")));
    Q_EMIT RunningChanged(false);
}

QString TReplaySession::NewFilePath(const QString& extension) const {
    const QString path = RecordingFilePath(AppDataFolder, QDateTime::currentDateTime(), extension);
    if (!FPending.contains(path))
        return path;
    // A save of the same second is still being written: the next free number.
    const QString base = path.left(path.size() - extension.size());
    QString next;
    for (int n = 2;; ++n) {
        next = base + "-" + QString::number(n) + extension;
        if (!FPending.contains(next) && !QFileInfo::exists(next))
            return next;
    }
}

void TReplaySession::Save() {
    if (!FRunning || !F->Ring) {
        Q_EMIT SaveFailed("The replay is not running: turn it on in the options.");
        return;
    }
    if (!QDir(AppDataFolder).exists() && !QDir().mkpath(AppDataFolder)) {
        Q_EMIT SaveFailed("Failed to create folder: " + AppDataFolder);
        return;
    }
    const QString path = NewFilePath(FExtension);
    FPending.insert(path);
    F->Writer->Save(F->Ring, av_gettime_relative(), path.toStdString());
    Q_EMIT LogLine("Saving the replay to " + path + " ...");
}

void TReplaySession::SaveEnded(const QString& path, const QString& error) {
    FPending.remove(path);
    DropIdleWriter();
    if (!error.isEmpty()) {
        Q_EMIT LogLine("***" + error);
        Q_EMIT SaveFailed("The replay could not be saved: " + error);
        return;
    }
    LastRecordingFile = path;
    AddSavedRecording(path);
    Q_EMIT LogLine("The replay is saved: " + path);
    Q_EMIT Saved(path);
}

int TReplaySession::PendingSaves() const {
    return F->Writer ? F->Writer->Pending() : 0;
}

int64_t TReplaySession::BytesHeld() const {
    return F->Ring ? F->Ring->Bytes() : 0;
}
