// Runs the replay (the program's replay session) on the screen for a while, per recording
// format, while the screen changes; prints the process's CPU, the bytes the replay holds, its
// bound, the resident memory, and how long a save took.
// Usage: replay_bench [seconds] [WxH] [fps] [replay seconds] [video kbit/s] [formats...]
// (needs DISPLAY and a sound server; the formats are positions in the format list, default
// 0 1 2)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <X11/Xlib.h>

#include "DisplaySession.h"
#include "RecordingTexts.h"
#include "ReplaySession.h"
#include "UPublic.h"

namespace {

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long rssKb() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 25;
    const QString size = argc > 2 ? argv[2] : "1920x1080";
    const QString fps = argc > 3 ? argv[3] : "30";
    const int keep = argc > 4 ? std::atoi(argv[4]) : 15;
    const QString kbits = argc > 5 ? argv[5] : "1000";
    std::vector<int> formats;
    for (int i = 6; i < argc; ++i)
        formats.push_back(std::atoi(argv[i]));
    if (formats.empty())
        formats = {0, 1, 2};
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs DISPLAY\n");
        return 2;
    }
    QTemporaryDir dir;
    AppDataFolder = dir.path() + "/";
    SetDisplaySession(TDisplaySession::X11);

    // Changing content: a window that moves and changes colour every 10 ms.
    std::atomic<bool> stop{false};
    std::thread painter([&] {
        Display* d = XOpenDisplay(nullptr);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 200, 200, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect, &a);
        XMapRaised(d, w);
        for (unsigned i = 0; !stop.load(); ++i) {
            XSetWindowBackground(d, w, (i * 0x10305) & 0xffffff);
            XMoveWindow(d, w, int(i * 7 % 1700), int(i * 3 % 880));
            XClearWindow(d, w);
            XFlush(d);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        XDestroyWindow(d, w);
        XCloseDisplay(d);
    });

    const QStringList wh = size.split('x');
    for (int format : formats) {
        TRecorderOptions& o = RecorderOptions;
        o = TRecorderOptions();
        o.RecTop = 0;
        o.RecLeft = 0;
        o.RecWidth = wh.value(0).toInt();
        o.RecHeight = wh.value(1).toInt();
        o.RecordAudio = true;
        o.AudioDeviceID = 0;
        o.Audio_Bitrate = "256";
        o.Audio_SampleRate = "44100";
        o.Audio_Channels = 2;
        o.RecordVideo = true;
        o.Video_Bitrate = kbits;
        o.Video_Frames = fps;
        o.Video_Format = format;
        o.ReplaySeconds = keep;
        const long rssBefore = rssKb();
        TReplaySession replay;
        replay.Start();
        if (!replay.Running()) {
            std::fprintf(stderr, "the replay did not start\n");
            continue;
        }
        pump(2000); // the encoder's start
        const double cpu0 = cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        int64_t held = 0;
        long rssMax = 0;
        for (int s = 0; s < seconds; ++s) {
            pump(1000);
            held = std::max<int64_t>(held, replay.BytesHeld());
            rssMax = std::max(rssMax, rssKb());
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpuSeconds() - cpu0;
        QString saved;
        QObject::connect(&replay, &TReplaySession::Saved, [&](const QString& p) { saved = p; });
        const auto s0 = std::chrono::steady_clock::now();
        replay.Save();
        while (saved.isEmpty() && replay.PendingSaves() > 0)
            pump(20);
        const double saveS =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
        replay.Stop();
        std::printf("%-22s %s at %s fps, %d s kept, %s kbit/s: CPU %.0f %% of a core over %.0f "
                    "s, held %.1f MB (bound %.1f MB), resident +%.0f MB (peak), save %.2f s%s\n",
                    RecordingFormatAt(format).name.toUtf8().constData(), qPrintable(size),
                    qPrintable(fps), keep, qPrintable(kbits), 100.0 * cpu / wall, wall,
                    double(held) / 1048576.0, double(TReplaySession::MemoryBound(o)) / 1048576.0,
                    double(rssMax - rssBefore) / 1024.0, saveS, saved.isEmpty() ? " (failed)" : "");
        std::fflush(stdout);
    }
    stop = true;
    painter.join();
    return 0;
}
