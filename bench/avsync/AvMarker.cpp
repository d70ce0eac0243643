#include "AvMarker.h"

#include "TestMedia.h"

#include <QMetaObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <pulse/simple.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/time.h>
}

namespace {

constexpr int kRate = 44100;

QStringList SpanArgs(const QString& file, double fromS, double lengthS) {
    QStringList args{"-v", "error"};
    if (fromS > 0)
        args << "-ss" << QString::number(fromS, 'f', 3);
    if (lengthS > 0)
        args << "-t" << QString::number(lengthS, 'f', 3);
    args << "-copyts"
         << "-i" << file;
    return args;
}

} // namespace

TFlashWindow::TFlashWindow(QRect geometry) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    setGeometry(geometry);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TFlashWindow::Flash() {
    FWhite = true;
    repaint();
    FFlashTimes.push_back(av_gettime_relative());
    QTimer::singleShot(100, this, [this] {
        FWhite = false;
        repaint();
    });
}

void TFlashWindow::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), FWhite ? Qt::white : Qt::black);
}

bool TClickPlayer::Start() {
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

void TClickPlayer::Stop() {
    FStop.store(true);
    if (FThread.joinable())
        FThread.join();
    if (FStream)
        pa_simple_free(FStream);
    FStream = nullptr;
}

std::vector<std::int64_t> TClickPlayer::ClickTimes() {
    std::lock_guard lock(FMutex);
    return FClickTimes;
}

void TClickPlayer::Run() {
    const int chunk = kRate / 100; // 10 ms
    std::vector<int16_t> silence(size_t(chunk) * 2, 0), click(size_t(chunk) * 2, 0);
    for (int i = 0; i < kRate / 200; ++i) // 5 ms at full scale
        click[size_t(i) * 2] = click[size_t(i) * 2 + 1] = (i % 2) ? 30000 : -30000;
    long long written = 0;
    std::uint32_t random = 12345;
    long long nextClick = kRate;
    while (!FStop.load()) {
        const bool isClick = written == nextClick;
        if (isClick) {
            random = random * 1103515245u + 12345u;
            nextClick += kRate + chunk * static_cast<long long>((random >> 16) % 8);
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
        const auto& data = isClick ? click : silence;
        int error = 0;
        if (pa_simple_write(FStream, data.data(), data.size() * sizeof(int16_t), &error) < 0)
            break;
        written += chunk;
    }
}

std::vector<double> FlashOnsets(const QString& file, QRect region, double fromS, double lengthS) {
    QProcess ff;
    ff.start("ffmpeg", SpanArgs(file, fromS, lengthS)
                           << "-an"
                           << "-vf"
                           << QString("crop=%1:%2:%3:%4,signalstats,metadata=print:key=lavfi."
                                      "signalstats.YAVG:file=-")
                                  .arg(region.width())
                                  .arg(region.height())
                                  .arg(region.x())
                                  .arg(region.y())
                           << "-f"
                           << "null"
                           << "-");
    ff.waitForFinished(3600000);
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

std::vector<double> ClickOnsetsOf(const QString& file, double fromS, double lengthS) {
    QProcess ff;
    ff.start("ffmpeg", SpanArgs(file, fromS, lengthS) << "-vn"
                                                      << "-ac"
                                                      << "1"
                                                      << "-ar" << QString::number(kRate) << "-f"
                                                      << "f32le"
                                                      << "-");
    ff.waitForFinished(3600000);
    const QByteArray raw = ff.readAllStandardOutput();
    std::vector<float> mono(size_t(raw.size()) / sizeof(float));
    std::memcpy(mono.data(), raw.constData(), mono.size() * sizeof(float));
    std::vector<double> clicks = ClickOnsets(mono, kRate);
    for (double& c : clicks)
        c += fromS;
    return clicks;
}

std::vector<double> PairOffsets(const std::vector<double>& flashes,
                                const std::vector<double>& clicks) {
    std::vector<double> offsets;
    for (double v : flashes) {
        double best = 1e9;
        for (double a : clicks)
            if (std::abs(a - v) < std::abs(best))
                best = a - v;
        if (std::abs(best) < 0.4)
            offsets.push_back(best);
    }
    return offsets;
}

double MeanMs(const std::vector<double>& values, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += values[i];
    return to > from ? 1000 * sum / double(to - from) : 0;
}
