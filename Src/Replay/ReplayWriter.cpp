#include "ReplayWriter.h"

#include "ReplayFile.h"

#include <pthread.h>

TReplayWriter::TReplayWriter(TDone done) : FDone(std::move(done)) {
    FThread = std::thread([this] { Work(); });
    // Named before anyone can look, so that the program's threads can be told apart
    // (debuggers, /proc).
    pthread_setname_np(FThread.native_handle(), kThreadName);
}

TReplayWriter::~TReplayWriter() {
    {
        std::lock_guard lock(FLock);
        FQuit = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TReplayWriter::Save(std::shared_ptr<TReplayRing> ring, int64_t pressUs, std::string path) {
    {
        std::lock_guard lock(FLock);
        FJobs.push_back(TJob{std::move(ring), pressUs, std::move(path)});
    }
    FWake.notify_all();
}

int TReplayWriter::Pending() const {
    std::lock_guard lock(FLock);
    return static_cast<int>(FJobs.size()) + FRunning;
}

void TReplayWriter::Work() {
    for (;;) {
        TJob job;
        {
            std::unique_lock lock(FLock);
            FWake.wait(lock, [this] { return FQuit || !FJobs.empty(); });
            if (FJobs.empty())
                return; // asked to quit with nothing left to save
            job = std::move(FJobs.front());
            FJobs.pop_front();
            FRunning = 1;
        }
        Run(std::move(job));
        std::lock_guard lock(FLock);
        FRunning = 0;
    }
}

void TReplayWriter::Run(TJob job) {
    std::string err;
    const int64_t endUs = job.ring->OutputTimeAt(job.pressUs);
    if (endUs != INT64_MAX)
        job.ring->WaitForPacketsUntil(endUs, kCatchUpMs);
    TReplaySnapshot snapshot;
    const bool taken = job.ring->Snapshot(endUs, snapshot, err);
    job.ring.reset();
    if (taken)
        WriteReplayFile(snapshot, job.path, err);
    if (FDone)
        FDone(job.path, err);
}
