#include "FFEncoder.h"

#include <algorithm>
#include <chrono>

#include <QMetaObject>

#include "EncodeTask.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

std::string versionText(unsigned v) {
    return std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
           std::to_string(AV_VERSION_MICRO(v));
}

// The libraries must be of the major versions the program was built against (their ABI), and
// libavcodec must have the encoders the recordings use.
std::string realLibraryCheck() {
    struct TLib {
        const char* name;
        unsigned runtime;
        unsigned built;
    };
    const TLib libs[] = {
        {"libavutil", avutil_version(), LIBAVUTIL_VERSION_INT},
        {"libavcodec", avcodec_version(), LIBAVCODEC_VERSION_INT},
        {"libavformat", avformat_version(), LIBAVFORMAT_VERSION_INT},
        {"libswscale", swscale_version(), LIBSWSCALE_VERSION_INT},
        {"libswresample", swresample_version(), LIBSWRESAMPLE_VERSION_INT},
    };
    for (const TLib& lib : libs)
        if (AV_VERSION_MAJOR(lib.runtime) != AV_VERSION_MAJOR(lib.built))
            return std::string(lib.name) + " " + versionText(lib.runtime) +
                   " is not the version the program was built for (" + versionText(lib.built) + ")";
    if (!avcodec_find_encoder_by_name("mpeg4"))
        return "libavcodec " + versionText(avcodec_version()) +
               " has no MPEG-4 video encoder (\"mpeg4\")";
    if (!avcodec_find_encoder_by_name("libfaac") && !avcodec_find_encoder_by_name("aac"))
        return "libavcodec " + versionText(avcodec_version()) +
               " has no AAC encoder (\"libfaac\" or \"aac\")";
    return {};
}

TFFEncoder::TLibraryCheck g_libraryCheck = nullptr;

const TDecoderInfo g_noDecoder;

} // namespace

void TFFEncoder::SetLibraryCheck(TLibraryCheck check) {
    g_libraryCheck = check;
}

TFFEncoder::TFFEncoder(QObject* parent) : QObject(parent) {}

TFFEncoder::~TFFEncoder() {
    OnTerminate = nullptr;
    OnProgress = nullptr;
    Stop(true);
    FTasks.clear();
}

bool TFFEncoder::LoadAVLib(const std::string& /*APath*/) {
    if (FLoaded)
        return true;
    const std::string reason = g_libraryCheck ? g_libraryCheck() : realLibraryCheck();
    if (!reason.empty()) {
        FLastErrMsg = "Cannot use the FFmpeg libraries: " + reason;
        return false;
    }
    FLoaded = true;
    return true;
}

void TFFEncoder::ClearTasks() {
    if (Running()) {
        FLastErrMsg = "A conversion is running";
        return;
    }
    JoinWorker();
    FTasks.clear();
}

int TFFEncoder::AddTask(const std::string& AFileName, const TInputOptions& AOptions) {
    if (Running()) {
        FLastErrMsg = "A conversion is running";
        return -1;
    }
    const std::string url = AOptions.FileName.empty() ? AFileName : AOptions.FileName;
    auto task = std::make_unique<TEncodeTask>(static_cast<int>(FTasks.size()));
    std::string err;
    if (!task->OpenInput(url, AOptions.Options, err)) {
        FLastErrMsg = err;
        return -1;
    }
    FTasks.push_back(std::move(task));
    return static_cast<int>(FTasks.size()) - 1;
}

const TDecoderInfo& TFFEncoder::Decoders(int ATaskIndex, int AInputIndex) const {
    if (ATaskIndex < 0 || ATaskIndex >= static_cast<int>(FTasks.size()) || AInputIndex != 0)
        return g_noDecoder;
    return FTasks[ATaskIndex]->Info();
}

int TFFEncoder::SetOutput(int ATaskIndex, const std::string& AFileName,
                          const TOutputOptions& AOptions, std::shared_ptr<IPacketSink> ASink) {
    if (Running()) {
        FLastErrMsg = "A conversion is running";
        return -1;
    }
    if (ATaskIndex < 0 || ATaskIndex >= static_cast<int>(FTasks.size())) {
        FLastErrMsg = "There is no task " + std::to_string(ATaskIndex);
        return -1;
    }
    const std::string path = AOptions.FileName.empty() ? AFileName : AOptions.FileName;
    std::string err;
    if (!FTasks[ATaskIndex]->SetOutput(path, AOptions.Options, err, std::move(ASink))) {
        FLastErrMsg = err;
        return -1;
    }
    return 0;
}

void TFFEncoder::RemoveTask(int ATaskIndex) {
    if (Running() || ATaskIndex < 0 || ATaskIndex >= static_cast<int>(FTasks.size()))
        return;
    FTasks.erase(FTasks.begin() + ATaskIndex);
    for (std::size_t i = 0; i < FTasks.size(); ++i)
        FTasks[i]->SetIndex(static_cast<int>(i));
}

bool TFFEncoder::Start(int /*AThreadCount*/) {
    if (Running()) {
        FLastErrMsg = "A conversion is running";
        return false;
    }
    JoinWorker();
    bool any = false;
    for (const auto& t : FTasks)
        any |= t->HasOutput();
    if (!any) {
        FLastErrMsg = "There is nothing to convert";
        return false;
    }
    FStop = false;
    FPaused = false;
    FWorkerDone = false;
    FProgressIntervalMs = ProgressInterval;
    FDirectReports = !TriggerEventInMainThread;
    FThread = std::thread(&TFFEncoder::Work, this);
    return true;
}

void TFFEncoder::Pause() {
    if (Running())
        FPaused = true;
}

void TFFEncoder::Resume() {
    {
        std::lock_guard lock(FLock);
        FPaused = false;
    }
    FWake.notify_all();
}

void TFFEncoder::Stop(bool AWaitForStop) {
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FWake.notify_all();
    if (!AWaitForStop || !FThread.joinable())
        return;
    // The worker never waits for this thread, so it ends on its own; what it reported is then
    // delivered here, in order.
    JoinWorker();
    DeliverPendingReports();
}

void TFFEncoder::JoinWorker() {
    if (FThread.joinable())
        FThread.join();
}

void TFFEncoder::WaitWhilePaused() {
    std::unique_lock lock(FLock);
    while (FPaused && !FStop)
        FWake.wait_for(lock, std::chrono::milliseconds(100));
}

void TFFEncoder::Work() {
    for (std::size_t i = 0; i < FTasks.size(); ++i) {
        if (!FTasks[i]->HasOutput())
            continue;
        TTerminateInfo end;
        FTasks[i]->Run(*this, end);
        end.TaskIndex = static_cast<int32_t>(i);
        ReportEnd(end);
        if (FStop)
            break;
    }
    // The rewrite into a plain MP4 may take seconds for a long recording: it comes after the
    // tasks' end reports, so that the caller can show that the file is being finished, and
    // before the final report, which says that every file is done.
    for (const auto& task : FTasks)
        task->FinishOutput();
    TTerminateInfo last;
    last.TaskIndex = -1;
    last.Finished = true;
    ReportEnd(last);
    FWorkerDone = true;
}

void TFFEncoder::ReportProgress(const TProgressInfo& info) {
    Queue(info);
}

void TFFEncoder::ReportEnd(const TTerminateInfo& info) {
    Queue(info);
}

void TFFEncoder::Queue(TReport report) {
    if (FDirectReports) {
        Deliver(report);
        return;
    }
    std::lock_guard lock(FLock);
    // A progress report not yet shown is out of date now.
    if (std::holds_alternative<TProgressInfo>(report) && !FReports.empty() &&
        std::holds_alternative<TProgressInfo>(FReports.back()))
        FReports.back() = std::move(report);
    else
        FReports.push_back(std::move(report));
    if (!FPosted) {
        FPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                {
                    std::lock_guard lock(FLock);
                    FPosted = false;
                }
                DeliverPendingReports();
            },
            Qt::QueuedConnection);
    }
}

void TFFEncoder::Deliver(const TReport& report) {
    if (const auto* progress = std::get_if<TProgressInfo>(&report)) {
        if (OnProgress)
            OnProgress(this, *progress);
    } else if (OnTerminate) {
        OnTerminate(this, std::get<TTerminateInfo>(report));
    }
}

void TFFEncoder::DeliverPendingReports() {
    for (;;) {
        TReport report;
        {
            std::lock_guard lock(FLock);
            if (FReports.empty())
                return;
            report = std::move(FReports.front());
            FReports.pop_front();
        }
        Deliver(report);
    }
}
