// A marker for sound against picture: about once a second a click goes to the sound server's
// default sink and a window flashes white at the moment the click reaches the server. Recorded
// from the sink's monitor, a file can then be read back for where the flashes and the clicks
// landed.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct pa_simple;

// Black, white for a tenth of a second at each flash. Records when each flash reached the X
// server on the capture clock (microseconds).
class TFlashWindow : public QWidget {
public:
    explicit TFlashWindow(QRect geometry);
    void Flash();
    const std::vector<std::int64_t>& FlashTimes() const { return FFlashTimes; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool FWhite = false;
    std::vector<std::int64_t> FFlashTimes;
};

// Plays silence with a 5 ms click a second plus 0 to 70 ms apart (so that over a run the clicks
// fall on every phase of a frame interval), and has the window flash when each click is due at
// the server. The player's thread is started by Start and joined by Stop.
class TClickPlayer {
public:
    explicit TClickPlayer(TFlashWindow* window) : FWindow(window) {}
    ~TClickPlayer() { Stop(); }
    bool Start();
    void Stop();
    // When each click was due at the server (capture clock, microseconds).
    std::vector<std::int64_t> ClickTimes();

private:
    void Run();

    TFlashWindow* FWindow;
    pa_simple* FStream = nullptr;
    std::thread FThread;
    std::atomic<bool> FStop{false};
    std::mutex FMutex;
    std::vector<std::int64_t> FClickTimes;
};

// Times (s, on the file's time line) where `region` of the picture turns bright, within
// [fromS, fromS + lengthS) of the file (lengthS <= 0: to the end).
std::vector<double> FlashOnsets(const QString& file, QRect region, double fromS = 0,
                                double lengthS = 0);
// Times (s, on the file's time line) of the clicks in the sound within the same span.
std::vector<double> ClickOnsetsOf(const QString& file, double fromS = 0, double lengthS = 0);

// Sound minus picture (s) for each flash that has a click within 0.4 s.
std::vector<double> PairOffsets(const std::vector<double>& flashes,
                                const std::vector<double>& clicks);
// Mean of values[from, to) in milliseconds.
double MeanMs(const std::vector<double>& values, size_t from, size_t to);
