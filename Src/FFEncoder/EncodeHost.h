// What a running task needs from the component that runs it. Nothing here waits for the thread
// the component lives on.
#pragma once

struct TProgressInfo;

class IEncodeHost {
public:
    virtual bool StopRequested() const = 0;
    // Returns when not paused or asked to stop.
    virtual void WaitWhilePaused() = 0;
    virtual int ProgressIntervalMs() const = 0;
    // Hands a progress report over for delivery and returns at once.
    virtual void ReportProgress(const TProgressInfo& info) = 0;

protected:
    ~IEncodeHost() = default;
};
