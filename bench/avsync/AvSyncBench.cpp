// Where sound and picture meet in a recording made through the recording control: about
// once a second (a second plus 0 to 70 ms) the screen flashes white at the moment a click reaches
// the sound server (the click goes to the default sink; the recording's sound is that sink's
// monitor), and the recording is read back for the flashes and the clicks. Prints every pair's
// offset (sound minus picture) and the mean of the first and the last ten, then takes the
// picture's known delays out (the flash's own delay, the wait for the next grab) to show the
// sound's own offset.
//   kvc_avsync_bench SECONDS FPS [--size WxH]     (needs DISPLAY and PULSE_SERVER; run-avsync)
#include "AvMarker.h"
#include "BenchProcess.h"
#include "BenchRecording.h"

#include <QApplication>

extern "C" {
#include <libavutil/time.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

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
    InitBenchRecordingOptions(QRect(QPoint(0, 0), size), fps);

    TFlashWindow window(QRect(QPoint(0, 0), size));
    window.show();
    TClickPlayer player(&window);
    if (!player.Start()) {
        std::fprintf(stderr, "cannot play to the sound server\n");
        return 1;
    }
    PumpEvents(1500);
    TBenchRecording recording;
    const std::int64_t recordFrom = av_gettime_relative();
    if (!recording.Start())
        return 1;
    const QString file = recording.File();
    PumpEvents(int(seconds * 1000));
    recording.StopAndFinish();
    player.Stop();

    const std::vector<double> flashes = FlashOnsets(file, QRect(QPoint(0, 0), size));
    const std::vector<double> clicks = ClickOnsetsOf(file);
    const std::vector<double> offsets = PairOffsets(flashes, clicks);
    std::printf("avsync: %s fps, %.0f s, %dx%d: %zu flashes, %zu clicks, %zu pairs\n",
                fps.toLatin1().constData(), seconds, size.width(), size.height(), flashes.size(),
                clicks.size(), offsets.size());
    if (offsets.empty())
        return 1;
    const size_t n = offsets.size(), k = std::min<size_t>(10, n);
    std::printf("offset sound minus picture: first %zu mean %.1f ms, last %zu mean %.1f ms, all "
                "mean %.1f ms, min %.1f ms, max %.1f ms (one frame is %.1f ms)\n",
                k, MeanMs(offsets, 0, k), k, MeanMs(offsets, n - k, n), MeanMs(offsets, 0, n),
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
        const double f = nearest(window.FlashTimes(), double(recordFrom) + 200000 + p * 1e6);
        lower = std::max(lower, f - p * 1e6);
        upper = std::min(upper, f - p * 1e6 + interval);
    }
    const std::vector<std::int64_t> clickTimes = player.ClickTimes();
    if (lower < upper && !clickTimes.empty()) {
        const double start = (lower + upper) / 2;
        double wait = 0, soundError = 0;
        for (double p : flashes)
            wait += start + p * 1e6 - nearest(window.FlashTimes(), start + p * 1e6);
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
