// Saves replays on a worker thread of its own, one after the other in the order asked: each save
// waits (briefly) until the encoder has handed over the moment of its press, takes the ring's
// packets up to that moment and writes them into a file. The owner's callback hears of each end
// on the worker; it must not wait for the owner's thread. The destructor lets the saves asked
// for end and joins the worker.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ReplayRing.h"

class TReplayWriter {
public:
    // path, and the reason when the save failed (empty when it was written).
    using TDone = std::function<void(const std::string& path, const std::string& error)>;

    explicit TReplayWriter(TDone done);
    TReplayWriter(const TReplayWriter&) = delete;
    TReplayWriter& operator=(const TReplayWriter&) = delete;
    ~TReplayWriter();

    // Asks for the ring's content up to the wall-clock moment pressUs (av_gettime_relative) to
    // be written to path. Returns at once.
    void Save(std::shared_ptr<TReplayRing> ring, int64_t pressUs, std::string path);
    // Saves asked for and not yet ended.
    int Pending() const;

    // How long a save waits for the encoder to hand over its press's moment.
    static constexpr int kCatchUpMs = 3000;
    // The worker thread's name.
    static constexpr char kThreadName[] = "kvc-replay-save";

private:
    struct TJob {
        std::shared_ptr<TReplayRing> ring;
        int64_t pressUs;
        std::string path;
    };
    void Work();
    // Lets the job's ring go before the owner hears of the end.
    void Run(TJob job);

    TDone FDone;
    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<TJob> FJobs;
    int FRunning = 0;
    bool FQuit = false;
    std::thread FThread;
};
