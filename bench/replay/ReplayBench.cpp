// Runs the replay (the program's replay session) on the screen for a while, per recording
// format, while the screen changes; prints the process's CPU, the bytes the replay holds, its
// bound, the resident memory, and how long a save took.
// Usage: replay_bench [seconds] [WxH] [fps] [replay seconds] [video kbit/s] [formats...]
// (needs DISPLAY and a sound server; the formats are positions in the format list, default
// 0 1 2)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "BenchProcess.h"
#include "DisplaySession.h"
#include "MovingWindow.h"
#include "RecordingTexts.h"
#include "ReplaySession.h"
#include "UPublic.h"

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

    const TMovingWindow changing; // the screen changes while the benchmark runs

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
        const long rssBefore = ResidentKb();
        TReplaySession replay;
        replay.Start();
        if (!replay.Running()) {
            std::fprintf(stderr, "the replay did not start\n");
            continue;
        }
        PumpEvents(2000); // the encoder's start
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        int64_t held = 0;
        long rssMax = 0;
        for (int s = 0; s < seconds; ++s) {
            PumpEvents(1000);
            held = std::max<int64_t>(held, replay.BytesHeld());
            rssMax = std::max(rssMax, ResidentKb());
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = ProcessCpuSeconds() - cpu0;
        QString saved;
        QObject::connect(&replay, &TReplaySession::Saved, [&](const QString& p) { saved = p; });
        const auto s0 = std::chrono::steady_clock::now();
        replay.Save();
        while (saved.isEmpty() && replay.PendingSaves() > 0)
            PumpEvents(20);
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
    return 0;
}
