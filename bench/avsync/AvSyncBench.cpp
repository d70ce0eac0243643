// Where sound and picture meet in a recording made through the main window's controller: about
// once a second (a second plus 0 to 70 ms) the screen flashes white at the moment a click reaches
// the sound server (the click goes to the default sink; the recording's sound is that sink's
// monitor), and the recording is read back for the flashes and the clicks. Prints every pair's
// offset (sound minus picture) and the mean of the first and the last ten, then takes the
// picture's known delays out (the flash's own delay, the wait for the next grab) to show the
// sound's own offset.
//   kvc_avsync_bench SECONDS FPS [--size WxH]     (needs DISPLAY and PULSE_SERVER; run-avsync)
#include "RururiVevaDedizirFrm.h"
#include "TestMedia.h"
#include "UPublic.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <pulse/simple.h>

extern "C" {
#include <libavutil/time.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 44100;

// Black, white for a tenth of a second at each flash.
class TFlashWindow : public QWidget {
public:
    explicit TFlashWindow(QSize size) {
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(QRect(QPoint(0, 0), size));
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void Flash() {
        FWhite = true;
        repaint();
        FlashTimes.push_back(av_gettime_relative());
        QTimer::singleShot(100, this, [this] {
            FWhite = false;
            repaint();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), FWhite ? Qt::white : Qt::black);
    }

public:
    // When each flash reached the X server (the device's clock, microseconds).
    std::vector<std::int64_t> FlashTimes;

private:
    bool FWhite = false;
};

// Plays silence with a 5 ms click about once a second into the default sink, and asks the window to
// flash when each click is due at the server (now plus the stream's latency).
class TClickPlayer {
public:
    explicit TClickPlayer(TFlashWindow* window) : FWindow(window) {}
    ~TClickPlayer() { Stop(); }
    bool Start() {
        pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = pa_usec_to_bytes(20000, &spec); // short: the click leaves soon
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        int error = 0;
        FStream = pa_simple_new(nullptr, "kvc-avsync", PA_STREAM_PLAYBACK, nullptr, "click", &spec,
                                nullptr, &attr, &error);
        if (!FStream)
            return false;
        FThread = std::thread([this] { Run(); });
        return true;
    }
    void Stop() {
        FStop.store(true);
        if (FThread.joinable())
            FThread.join();
        if (FStream)
            pa_simple_free(FStream);
        FStream = nullptr;
    }

private:
    void Run() {
        const int chunk = kRate / 100; // 10 ms
        std::vector<int16_t> silence(size_t(chunk) * 2, 0), click(size_t(chunk) * 2, 0);
        for (int i = 0; i < kRate / 200; ++i) // 5 ms at full scale
            click[size_t(i) * 2] = click[size_t(i) * 2 + 1] = (i % 2) ? 30000 : -30000;
        long long written = 0;
        // Clicks come a second apart plus 0 to 70 ms, so that over a run they fall on every
        // phase of the frame interval rather than on one.
        std::uint32_t random = 12345;
        long long nextClick = kRate;
        while (!FStop.load()) {
            const bool isClick = written == nextClick;
            if (isClick) {
                random = random * 1103515245u + 12345u;
                nextClick += kRate + chunk * static_cast<long long>((random >> 16) % 8);
            }
            const auto& data = isClick ? click : silence;
            if (isClick) {
                int error = 0;
                const pa_usec_t latency = pa_simple_get_latency(FStream, &error);
                const int delayMs = int(latency / 1000);
                {
                    std::lock_guard lock(FMutex);
                    FClickTimes.push_back(av_gettime_relative() + std::int64_t(latency));
                }
                QMetaObject::invokeMethod(
                    FWindow,
                    [w = FWindow, delayMs] { QTimer::singleShot(delayMs, w, [w] { w->Flash(); }); },
                    Qt::QueuedConnection);
            }
            int error = 0;
            if (pa_simple_write(FStream, data.data(), data.size() * sizeof(int16_t), &error) < 0)
                break;
            written += chunk;
        }
    }

public:
    std::vector<std::int64_t> ClickTimes() {
        std::lock_guard lock(FMutex);
        return FClickTimes;
    }

private:
    TFlashWindow* FWindow;
    std::mutex FMutex;
    std::vector<std::int64_t> FClickTimes; // when each click is due at the server
    pa_simple* FStream = nullptr;
    std::thread FThread;
    std::atomic<bool> FStop{false};
};

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Times (s) of the frames where the picture turns bright.
std::vector<double> FlashOnsets(const QString& file) {
    QProcess ff;
    ff.start("ffmpeg",
             {"-v", "error", "-i", file, "-an", "-vf",
              "signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-", "-f", "null", "-"});
    ff.waitForFinished(600000);
    const QString out = QString::fromUtf8(ff.readAllStandardOutput());
    std::vector<double> onsets;
    double pts = 0;
    bool bright = false;
    static const QRegularExpression ptsRe("pts_time:([0-9.]+)");
    static const QRegularExpression yRe("YAVG=([0-9.]+)");
    for (const QString& line : out.split('\n')) {
        if (auto m = ptsRe.match(line); m.hasMatch())
            pts = m.captured(1).toDouble();
        if (auto m = yRe.match(line); m.hasMatch()) {
            const double y = m.captured(1).toDouble();
            if (!bright && y > 128)
                onsets.push_back(pts);
            bright = y > 128 ? true : (y < 64 ? false : bright);
        }
    }
    return onsets;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || qEnvironmentVariableIsEmpty("DISPLAY") ||
        qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
        std::fprintf(
            stderr, "usage: kvc_avsync_bench SECONDS FPS [--size WxH] (bench/avsync/run-avsync)\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const QString fps = QString::fromLatin1(argv[2]);
    QSize size(320, 240);
    if (argc >= 5 && !std::strcmp(argv[3], "--size")) {
        const QStringList wh = QString::fromLatin1(argv[4]).split('x');
        size = QSize(wh.value(0).toInt(), wh.value(1).toInt());
    }
    QApplication app(argc, argv);
    InitAppTitle();
    InitVersionFormatSettings();
    InitAppDataFolder();
    LoadOptions();
    RecorderOptions.RecTop = 0;
    RecorderOptions.RecLeft = 0;
    RecorderOptions.RecWidth = size.width();
    RecorderOptions.RecHeight = size.height();
    RecorderOptions.RecordAudio = true;
    RecorderOptions.AudioDeviceID = 0; // the default source: run-avsync makes it the monitor
    RecorderOptions.RecordVideo = true;
    RecorderOptions.Video_Frames = fps;

    TFlashWindow window(size);
    window.show();
    TClickPlayer player(&window);
    if (!player.Start()) {
        std::fprintf(stderr, "cannot play to the sound server\n");
        return 1;
    }
    Pump(1500);
    auto w = std::make_unique<TfrmRururiVevaDedizir>();
    const std::int64_t recordFrom = av_gettime_relative();
    w->btnStartClick();
    if (!IsRecording) {
        std::fprintf(stderr, "not recording:\n%s\n", w->mmoLog->toPlainText().toUtf8().constData());
        return 1;
    }
    const QString file = LastRecordingFile;
    Pump(int(seconds * 1000));
    w->btnStopClick();
    Pump(200);
    w.reset();
    player.Stop();

    const std::vector<double> flashes = FlashOnsets(file);
    const TMediaInfo media = ReadMedia(file.toStdString());
    std::vector<double> clicks = ClickOnsets(media.mono, media.sampleRate);
    for (double& c : clicks)
        c += media.firstAudioS;
    std::vector<double> offsets;
    for (double v : flashes) {
        double best = 1e9;
        for (double a : clicks)
            if (std::abs(a - v) < std::abs(best))
                best = a - v;
        if (std::abs(best) < 0.4)
            offsets.push_back(best);
    }
    std::printf("avsync: %s fps, %.0f s, %dx%d: %zu flashes, %zu clicks, %zu pairs\n",
                fps.toLatin1().constData(), seconds, size.width(), size.height(), flashes.size(),
                clicks.size(), offsets.size());
    if (offsets.empty())
        return 1;
    const auto mean = [&](size_t from, size_t to) {
        double sum = 0;
        for (size_t i = from; i < to; ++i)
            sum += offsets[i];
        return 1000 * sum / double(to - from);
    };
    const size_t n = offsets.size(), k = std::min<size_t>(10, n);
    std::printf("offset sound minus picture: first %zu mean %.1f ms, last %zu mean %.1f ms, all "
                "mean %.1f ms, min %.1f ms, max %.1f ms (one frame is %.1f ms)\n",
                k, mean(0, k), k, mean(n - k, n), mean(0, n),
                1000 * *std::min_element(offsets.begin(), offsets.end()),
                1000 * *std::max_element(offsets.begin(), offsets.end()), 1000 / fps.toDouble());
    // Where the offset comes from. Grabs fall on whole frame intervals after the first one, whose
    // time (the recording's start on the device clock) is narrowed down from the flashes: each
    // flash is in the first frame grabbed after it reached the screen. Then the picture's wait
    // (flash to the frame showing it) and the sound's error (click in the file against when it was
    // due at the server, on the sound's time line half a frame behind the first frame) are known.
    const double interval = 1e6 / fps.toDouble();
    const auto nearest = [](const std::vector<std::int64_t>& times, double t) {
        double best = 1e18;
        for (std::int64_t v : times)
            if (std::abs(double(v) - t) < std::abs(best - t))
                best = double(v);
        return best;
    };
    double lower = -1e18, upper = 1e18;
    for (double p : flashes) {
        const double f = nearest(window.FlashTimes, double(recordFrom) + 200000 + p * 1e6);
        lower = std::max(lower, f - p * 1e6);
        upper = std::min(upper, f - p * 1e6 + interval);
    }
    const std::vector<std::int64_t> clickTimes = player.ClickTimes();
    if (lower < upper && !clickTimes.empty()) {
        const double start = (lower + upper) / 2;
        double wait = 0, soundError = 0;
        for (double p : flashes)
            wait += start + p * 1e6 - nearest(window.FlashTimes, start + p * 1e6);
        for (double c : clicks)
            soundError += c * 1e6 + start - interval / 2 - nearest(clickTimes, start + c * 1e6);
        std::printf("picture: flash to the frame showing it %.1f ms on average; sound: click in "
                    "the file minus when it was due %.1f ms on average (start known within "
                    "%.1f ms)\n",
                    wait / double(flashes.size()) / 1000, soundError / double(clicks.size()) / 1000,
                    (upper - lower) / 2000);
    }
    return 0;
}
