// Live sound levels of capture sources, for a level meter: a connection to the sound server on a
// thread of the meter's own, with one peak-detecting record stream per source that the server
// answers with about 25 peak values a second. Each peak goes to the callback on that thread.
// Without a server, or when it does not answer within three seconds, the callback is never
// called. Stop() (also the destructor) ends the thread and joins it; it wakes the thread at once,
// so it returns within a few milliseconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

struct pa_mainloop;

class TPeakMeter {
public:
    // source: the position in `devices`; peak: the largest sample magnitude since the last
    // call, 0 to 1.
    using TLevelProc = std::function<void(int source, float peak)>;

    // devices: wave-in device numbers (WaveIn.h), WAVE_MAPPER or WAVE_DESKTOP_MONITOR.
    TPeakMeter(std::vector<std::uint32_t> devices, TLevelProc onLevel);
    ~TPeakMeter();
    TPeakMeter(const TPeakMeter&) = delete;
    TPeakMeter& operator=(const TPeakMeter&) = delete;

    void Stop();

private:
    void Run();

    const std::vector<std::uint32_t> FDevices;
    const TLevelProc FOnLevel;
    pa_mainloop* FLoop = nullptr; // made here, run by the thread, freed after the join
    std::atomic<bool> FStop{false};
    std::thread FThread;
};
