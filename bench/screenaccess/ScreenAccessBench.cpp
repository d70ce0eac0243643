// The screen path of whatever session it runs in (X11, or Wayland through the desktop portal),
// set up as the program sets it up, and figures of it:
//   kvc_screen_bench content W H [SECONDS]
//       moving content (a full-screen window on Wayland, a W x H window at 0,0 on X11), ending
//       by itself after SECONDS when given
//   kvc_screen_bench firstframe W H FPS RUNS
//       per run: "click" (access asked for) to access granted, to the device open, to its first
//       video packet, in ms; the first run of a Wayland session includes the portal's handshake
// Whole recordings of that path: kvc_record_bench record (bench/recording), which sets up the
// screen access the same way.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "AppInputFormat.h"
#include "BenchScreenAccess.h"
#include "DisplaySession.h"
#include "GDICapture.h"
#include "TestMedia.h"

namespace {

class TContent : public QWidget {
public:
    TContent(int w, int h) : FWidth(w), FHeight(h) {
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        for (int k = 0; k < 30; ++k)
            FFrames.push_back(PatternFrame(w, h, k));
        connect(&FTimer, &QTimer::timeout, this, [this] {
            FNumber = (FNumber + 1) % static_cast<int>(FFrames.size());
            update();
        });
        FTimer.start(16);
    }
    void paintEvent(QPaintEvent*) override {
        const QImage img(FFrames[FNumber].data(), FWidth, FHeight, FWidth * 4,
                         QImage::Format_RGB32);
        QPainter(this).drawImage(rect(), img);
    }

private:
    int FWidth, FHeight;
    std::vector<std::vector<uint8_t>> FFrames;
    QTimer FTimer;
    int FNumber = 0;
};

double msSince(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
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
        TContent content(std::atoi(argv[2]), std::atoi(argv[3]));
        if (DisplaySession() == TDisplaySession::Wayland) {
            content.showFullScreen();
        } else {
            content.setGeometry(0, 0, std::atoi(argv[2]), std::atoi(argv[3]));
            content.show();
        }
        if (argc >= 5)
            QTimer::singleShot(std::atoi(argv[4]) * 1000, &app, &QApplication::quit);
        return QApplication::exec();
    }
    if (argc >= 6 && std::strcmp(argv[1], "firstframe") == 0)
        return firstFrame(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], std::atoi(argv[5]));
    std::fprintf(stderr, "usage: %s content W H [SECONDS] | firstframe W H FPS RUNS\n", argv[0]);
    return 2;
}
