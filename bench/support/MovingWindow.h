// Changing content on a real X server for the benchmarks: a 200x200 window that moves and changes
// colour every 10 ms, drawn by a thread of its own from construction to destruction.
#pragma once

#include <atomic>
#include <thread>

class TMovingWindow {
public:
    TMovingWindow();
    // Stops the thread and waits for it; the window is gone afterwards.
    ~TMovingWindow();
    TMovingWindow(const TMovingWindow&) = delete;
    TMovingWindow& operator=(const TMovingWindow&) = delete;

private:
    void Run();

    std::atomic<bool> FStop{false};
    std::thread FThread;
};
