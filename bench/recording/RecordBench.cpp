// Records the screen through the same path as the main window's Record button (the option texts
// of the controller, the capture device and the encoder component) and prints figures:
//   kvc_record_bench record W H FPS SECONDS OUT [FORMAT]  (FORMAT: the options' Video_Format)
//         -> "frames_lost N", "cpu_s X", "maxrss_kb N", "preset_step NAME|-"
//   kvc_record_bench content W H [SECONDS]            -> a window of moving content at 0,0, at most
//         1280x720 (full screen on Wayland), ending by itself; prints "ready" once it is shown.
//         Its picture changes about 60 times a second and shows the number of the picture (0 to
//         29) as 16 black or white squares of 16 pixels along its top left edge
//   kvc_record_bench firstframe W H FPS RUNS           -> per run: "click" (screen access asked
//       for) to access granted, to the capture device open, to its first video packet, in ms;
//       the first run on a Wayland session includes the desktop portal's handshake
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include "AppInputFormat.h"
#include "BenchScreenAccess.h"
#include "DisplaySession.h"
#include "FFEncoder.h"
#include "FFLogger.h"
#include "GDICapture.h"
#include "RecordingTexts.h"

namespace {

// Picture k of the moving content: a gradient under a diagonal wave that moves with k, and k's
// bits along the top left edge (white for 1). Made from tables rather than a sine per pixel, so
// that 30 pictures of 3840x2160 are ready in a second or two.
std::vector<uint8_t> contentPicture(int width, int height, int k) {
    std::vector<uint8_t> wave(static_cast<std::size_t>(width + height));
    for (std::size_t d = 0; d < wave.size(); ++d)
        wave[d] = static_cast<uint8_t>(128 + 100 * std::sin(d / 24.0 + k * 0.4));
    std::vector<uint8_t> img(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = &img[static_cast<std::size_t>(y) * width * 4];
        const auto g = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
        for (int x = 0; x < width; ++x, p += 4) {
            p[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
            p[1] = g;
            p[2] = wave[static_cast<std::size_t>(x + y)];
            p[3] = 255;
        }
    }
    for (int bit = 0; bit < 16 && width >= 256 && height >= 16; ++bit) {
        const uint8_t v = (k >> bit) & 1 ? 255 : 0;
        for (int y = 0; y < 16; ++y)
            std::memset(&img[(static_cast<std::size_t>(y) * width + bit * 16) * 4], v, 16 * 4);
    }
    return img;
}

class TContent : public QWidget {
public:
    TContent(int w, int h) {
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(0, 0, w, h);
        for (int k = 0; k < 30; ++k) {
            FFrames.push_back(contentPicture(w, h, k));
        }
        connect(&FTimer, &QTimer::timeout, this, [this] {
            FNumber = (FNumber + 1) % static_cast<int>(FFrames.size());
            update();
        });
        FTimer.start(16);
    }
    void paintEvent(QPaintEvent*) override {
        const QImage img(FFrames[FNumber].data(), width(), height(), width() * 4,
                         QImage::Format_RGB32);
        QPainter(this).drawImage(rect(), img);
        if (!FShown) {
            FShown = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }

private:
    std::vector<std::vector<uint8_t>> FFrames;
    QTimer FTimer;
    int FNumber = 0;
    bool FShown = false;
};

double msSince(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
           ru.ru_stime.tv_usec / 1e6;
}

int record(int w, int h, const char* fps, double seconds, const char* out, int format) {
    const auto access = SetUpBenchScreenAccess();
    int32_t pauseFlag = 0;
    TRecorderOptions o;
    o.RecTop = 0;
    o.RecLeft = 0;
    o.RecWidth = w;
    o.RecHeight = h;
    o.RecordAudio = true;
    o.AudioDeviceID = 0;
    o.Audio_Bitrate = "256";
    o.Audio_SampleRate = "44100";
    o.Audio_Channels = 2;
    o.RecordVideo = true;
    o.Video_Bitrate = "1000";
    o.Video_Frames = fps;
    o.Video_Format = format;
    const TRecordingTexts t =
        BuildRecordingTexts(o, reinterpret_cast<std::uintptr_t>(&pauseFlag), false);

    TOutputOptions oo;
    oo.Options = t.OutputOptions.toStdString();
    // KVC_BENCH_NO_PRESET_STEPS=1: H.264 stays at its preset, as before the steps existed.
    if (const char* e = std::getenv("KVC_BENCH_NO_PRESET_STEPS"); e && std::strcmp(e, "1") == 0)
        oo.Options = QString::fromStdString(oo.Options)
                         .remove(QRegularExpression(" -preset_steps \\S+"))
                         .toStdString();
    // KVC_BENCH_PRESET=NAME: H.264 starts at that libx264 preset instead of the recording's.
    if (const char* e = std::getenv("KVC_BENCH_PRESET"); e && *e)
        oo.Options = QString::fromStdString(oo.Options)
                         .replace(QRegularExpression("-preset \\S+"), QString("-preset ") + e)
                         .toStdString();
    TFFLogger logger;
    const char* logEnv = std::getenv("KVC_BENCH_LOG");
    const bool logAll = logEnv && std::strcmp(logEnv, "1") == 0;
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Frame slots the device skipped and frames its queue dropped, from the totals it logs at
    // the close (the lines of each second come before them and are counted only where no total
    // comes), and pictures the encoder dropped as the second on one slot.
    long long lost = 0, dropped = 0, lostTotal = -1, droppedTotal = -1, slotDropped = 0;
    std::string step = "-"; // the faster preset H.264 stepped to, if it did
    logger.OnLog = [&](QObject*, int32_t, TLogLevel, const std::string& line) {
        static const QRegularExpression lostRe("We lost (\\d+) frames");
        static const QRegularExpression lostTotalRe("Frame slots skipped in all: (\\d+)");
        static const QRegularExpression droppedRe("full! (\\d+) frames dropped");
        static const QRegularExpression droppedTotalRe("real-time buffer: (\\d+) of \\d+ frames");
        static const QRegularExpression slotRe("(\\d+) frames were dropped");
        const QString text = QString::fromStdString(line);
        // KVC_BENCH_LOG=1: every log line on the error output, with the seconds since the start.
        if (logAll)
            std::fprintf(stderr, "%8.3f %s\n", sinceStart.nsecsElapsed() / 1e9, line.c_str());
        if (auto m = lostRe.match(text); m.hasMatch())
            lost += m.captured(1).toLongLong();
        if (auto m = lostTotalRe.match(text); m.hasMatch())
            lostTotal = m.captured(1).toLongLong();
        if (auto m = droppedRe.match(text); m.hasMatch())
            dropped += m.captured(1).toLongLong();
        if (auto m = droppedTotalRe.match(text); m.hasMatch())
            droppedTotal = m.captured(1).toLongLong();
        if (auto m = slotRe.match(text); m.hasMatch())
            slotDropped += m.captured(1).toLongLong();
        if (text.contains("frame dropped!"))
            ++dropped;
        static const QRegularExpression stepRe("faster preset \"(\\w+)\"");
        if (auto m = stepRe.match(text); m.hasMatch())
            step = m.captured(1).toStdString();
    };
    TFFEncoder enc;
    if (!enc.LoadAVLib("")) {
        std::fprintf(stderr, "%s\n", enc.LastErrMsg().c_str());
        return 1;
    }
    register_gdicapture();
    TInputOptions in;
    in.Options = t.InputOptions.toStdString();
    const double cpu0 = cpuSeconds();
    // On Wayland the desktop grants the screen first, as for the Record button.
    QElapsedTimer click;
    click.start();
    if (!WaitForBenchScreenAccess())
        return 1;
    const double grantedMs = msSince(click);
    if (enc.AddTask(t.Url.toStdString(), in) < 0) {
        std::fprintf(stderr, "%s\n", enc.LastErrMsg().c_str());
        return 1;
    }
    if (enc.SetOutput(0, out, oo) < 0) {
        std::fprintf(stderr, "%s\n", enc.LastErrMsg().c_str());
        return 1;
    }
    enc.Start(1);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < seconds * 1000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    enc.Stop(true);
    QApplication::processEvents();
    if (lostTotal >= 0)
        lost = lostTotal;
    dropped = (droppedTotal >= 0 ? droppedTotal : dropped) + slotDropped;
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("granted_ms %.1f\nwall_s %.3f\nframes_lost %lld\nframes_dropped %lld\ncpu_s "
                "%.3f\nmaxrss_kb %ld\npreset_step %s\n",
                grantedMs, timer.elapsed() / 1000.0, lost, dropped, cpuSeconds() - cpu0,
                ru.ru_maxrss, step.c_str());
    return 0;
}

int firstFrame(int w, int h, const char* fps, int runs) {
    auto portal = SetUpBenchScreenAccess();
    register_gdicapture();
    av_log_set_level(AV_LOG_WARNING);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    for (int run = 1; run <= runs; ++run) {
        QElapsedTimer click;
        click.start();
        if (!WaitForBenchScreenAccess())
            return 1;
        const double granted = msSince(click);
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "video_size", size.c_str(), 0);
        av_dict_set(&opts, "framerate", fps, 0);
        av_dict_set(&opts, "capture_flags", "cursor", 0);
        AVFormatContext* s = nullptr;
        const int ret = OpenAppInput(FindAppInputFormat("gdicapture"), "video=0", &opts, &s);
        av_dict_free(&opts);
        if (ret < 0) {
            std::fprintf(stderr, "open failed: %d\n", ret);
            return 1;
        }
        const double opened = msSince(click);
        AVPacket* pkt = av_packet_alloc();
        double first = -1;
        while (click.elapsed() < 10000) {
            const int r = gdicapture_format.read_packet(s, pkt);
            if (r == AVERROR(EAGAIN))
                continue;
            if (r < 0)
                break;
            av_packet_unref(pkt);
            first = msSince(click);
            break;
        }
        av_packet_free(&pkt);
        CloseAppInput(&s);
        std::printf("run %d: granted %.1f ms, device open %.1f ms, first frame %.1f ms\n", run,
                    granted, opened, first);
        QApplication::processEvents();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], "content") == 0) {
        // A window of at most 1280x720 moves on an otherwise still screen, as a video playing on
        // a desktop would (Wayland: the whole screen, which the desktop decides).
        const bool wayland = DisplaySession() == TDisplaySession::Wayland;
        TContent content(wayland ? std::atoi(argv[2]) : std::min(1280, std::atoi(argv[2])),
                         wayland ? std::atoi(argv[3]) : std::min(720, std::atoi(argv[3])));
        if (wayland)
            content.showFullScreen();
        else
            content.show();
        if (argc >= 5)
            QTimer::singleShot(std::atoi(argv[4]) * 1000, &app, &QApplication::quit);
        return QApplication::exec();
    }
    if (argc >= 6 && std::strcmp(argv[1], "firstframe") == 0)
        return firstFrame(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], std::atoi(argv[5]));
    if (argc >= 7 && std::strcmp(argv[1], "record") == 0)
        return record(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], std::atof(argv[5]), argv[6],
                      argc >= 8 ? std::atoi(argv[7]) : 0);
    std::fprintf(stderr,
                 "usage: %s record W H FPS SECONDS OUT [FORMAT] | content W H [SECONDS] | "
                 "firstframe W H FPS "
                 "RUNS\n",
                 argv[0]);
    return 2;
}
