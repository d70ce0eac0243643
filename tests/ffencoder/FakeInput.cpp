// "kvc_fake", the fake capture input of the encoder and recording tests (TestMedia.h).
#include "TestMedia.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "AppInputFormat.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

struct TFake {
    const AVClass* cls;
    char* video_size;
    char* framerate;
    int sample_rate;
    int channels;
    int buffer_samples;
    double duration;
    int realtime;
    double drift;
    double gap_at;
    double gap;
    double fail_after;
    int duplicate;
    double backlog;
    double read_cost;
    int on_clock;
    // state
    int video, audio;
    int width, height;
    AVRational rate;
    int64_t frame;        // next frame number
    int64_t samples;      // sound samples produced so far (the sound card's count)
    int64_t start;        // wall clock at the first packet (realtime)
    int pendingDuplicate; // a second copy of the last frame to deliver
    int64_t lastFramePts;
    int vst, ast;
};

// The counters of the fake opened last, for FakeInputStats.
struct TFakeCounters {
    std::mutex lock;
    TFakeStats stats;
    int64_t startWallUs = 0; // 0: not started
    AVRational rate{15, 1};
    bool realtime = false;
};
TFakeCounters& counters() {
    static TFakeCounters c;
    return c;
}

#define OFF(x) offsetof(TFake, x)
const AVOption g_fakeOptions[] = {
    {"video_size",
     "",
     OFF(video_size),
     AV_OPT_TYPE_STRING,
     {.str = "320x240"},
     0,
     0,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {"framerate",
     "",
     OFF(framerate),
     AV_OPT_TYPE_STRING,
     {.str = "15"},
     0,
     0,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {"sample_rate",
     "",
     OFF(sample_rate),
     AV_OPT_TYPE_INT,
     {.i64 = 44100},
     1,
     192000,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {"channels",
     "",
     OFF(channels),
     AV_OPT_TYPE_INT,
     {.i64 = 2},
     1,
     8,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {"buffer_samples",
     "",
     OFF(buffer_samples),
     AV_OPT_TYPE_INT,
     {.i64 = 16384},
     1,
     1 << 20,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {"duration",
     "",
     OFF(duration),
     AV_OPT_TYPE_DOUBLE,
     {.dbl = 3},
     0,
     1e6,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {"realtime",
     "",
     OFF(realtime),
     AV_OPT_TYPE_INT,
     {.i64 = 0},
     0,
     1,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {"on_clock",
     "",
     OFF(on_clock),
     AV_OPT_TYPE_INT,
     {.i64 = 0},
     0,
     1,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {"drift",
     "",
     OFF(drift),
     AV_OPT_TYPE_DOUBLE,
     {.dbl = 0},
     -0.5,
     0.5,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {"audio_gap_at",
     "",
     OFF(gap_at),
     AV_OPT_TYPE_DOUBLE,
     {.dbl = 0},
     0,
     1e6,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {"audio_gap",
     "",
     OFF(gap),
     AV_OPT_TYPE_DOUBLE,
     {.dbl = 0},
     0,
     1e6,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {"fail_after",
     "",
     OFF(fail_after),
     AV_OPT_TYPE_DOUBLE,
     {.dbl = 0},
     0,
     1e6,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {"duplicate",
     "",
     OFF(duplicate),
     AV_OPT_TYPE_INT,
     {.i64 = 0},
     0,
     1,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {"backlog",
     "",
     OFF(backlog),
     AV_OPT_TYPE_DOUBLE,
     {.dbl = 0},
     0,
     1e6,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {"read_cost",
     "",
     OFF(read_cost),
     AV_OPT_TYPE_DOUBLE,
     {.dbl = 0},
     0,
     10,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};
#undef OFF

AVClass makeFakeClass() {
    AVClass c;
    std::memset(&c, 0, sizeof c);
    c.class_name = "kvc_fake";
    c.item_name = av_default_item_name;
    c.option = g_fakeOptions;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}
const AVClass g_fakeClass = makeFakeClass();

int fakeReadHeader(AVFormatContext* s) {
    TFake* f = static_cast<TFake*>(s->priv_data);
    const std::string url = s->url ? s->url : "";
    f->video = url.find("video") != std::string::npos;
    f->audio = url.find("audio") != std::string::npos;
    if (!f->video && !f->audio)
        return AVERROR(EINVAL);
    if (av_parse_video_size(&f->width, &f->height, f->video_size) < 0 ||
        av_parse_video_rate(&f->rate, f->framerate) < 0)
        return AVERROR(EINVAL);
    f->vst = f->ast = -1;
    if (f->video) {
        AVStream* st = avformat_new_stream(s, nullptr);
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
        st->codecpar->format = AV_PIX_FMT_BGRA;
        st->codecpar->width = f->width;
        st->codecpar->height = f->height;
        st->avg_frame_rate = st->r_frame_rate = f->rate;
        st->time_base = AVRational{1, 1000000};
        f->vst = st->index;
    }
    if (f->audio) {
        AVStream* st = avformat_new_stream(s, nullptr);
        st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        st->codecpar->codec_id = f->on_clock ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_S16LE;
        st->codecpar->format = f->on_clock ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
        if (f->on_clock)
            av_dict_set(&st->metadata, kAppStreamOnCaptureClock, "1", 0);
        st->codecpar->sample_rate = f->sample_rate;
        av_channel_layout_default(&st->codecpar->ch_layout, f->channels);
        st->time_base = AVRational{1, 1000000};
        f->ast = st->index;
    }
    f->lastFramePts = -1;
    TFakeCounters& c = counters();
    std::lock_guard lock(c.lock);
    c.stats = TFakeStats();
    c.startWallUs = 0;
    c.rate = f->rate;
    c.realtime = f->realtime;
    return 0;
}

void countStart(int64_t startWallUs) {
    TFakeCounters& c = counters();
    std::lock_guard lock(c.lock);
    c.startWallUs = startWallUs;
}

void countFrame(int64_t pts) {
    TFakeCounters& c = counters();
    std::lock_guard lock(c.lock);
    if (c.stats.firstVideoUs < 0)
        c.stats.firstVideoUs = pts;
    c.stats.lastVideoUs = pts;
    ++c.stats.videoFrames;
}

void countSamples(int n) {
    TFakeCounters& c = counters();
    std::lock_guard lock(c.lock);
    c.stats.audioSamples += n;
}

// True time (us) at which sound sample i arrives from a card whose clock is off by `drift`.
int64_t sampleTimeUs(const TFake* f, int64_t i) {
    return static_cast<int64_t>(std::llround(i * 1e6 / (f->sample_rate * (1.0 + f->drift))));
}

int fakeReadPacket(AVFormatContext* s, AVPacket* pkt) {
    TFake* f = static_cast<TFake*>(s->priv_data);
    if (f->start == 0) {
        f->start = av_gettime();
        countStart(f->start);
    }
    if (f->pendingDuplicate) {
        f->pendingDuplicate = 0;
        const int size = f->width * f->height * 4;
        if (av_new_packet(pkt, size) < 0)
            return AVERROR(ENOMEM);
        std::vector<uint8_t> img =
            PatternFrame(f->width, f->height, static_cast<int>(f->frame - 1));
        std::memcpy(pkt->data, img.data(), size);
        pkt->stream_index = f->vst;
        pkt->pts = f->lastFramePts + 1;
        countFrame(pkt->pts);
        return size;
    }
    const int64_t videoT =
        f->video ? av_rescale(f->frame, 1000000LL * f->rate.den, f->rate.num) : INT64_MAX;
    const int64_t audioT = f->audio ? sampleTimeUs(f, f->samples + f->buffer_samples) : INT64_MAX;
    const int64_t t = std::min(videoT, audioT);
    if (f->fail_after > 0 && t >= f->fail_after * 1e6)
        return AVERROR(EIO);
    if (f->duration > 0 && t >= f->duration * 1e6)
        return AVERROR_EOF;
    if (f->realtime) {
        const int64_t now = av_gettime();
        if (s->flags & AVFMT_FLAG_NONBLOCK) {
            if (f->start + t > now)
                return AVERROR(EAGAIN);
        } else {
            const int64_t wait = f->start + t + static_cast<int64_t>(f->backlog * 1e6) - now;
            if (wait > 0)
                av_usleep(static_cast<unsigned>(wait));
        }
    }
    if (t == videoT) {
        if (f->read_cost > 0)
            av_usleep(static_cast<unsigned>(f->read_cost * 1e6));
        const int size = f->width * f->height * 4;
        if (av_new_packet(pkt, size) < 0)
            return AVERROR(ENOMEM);
        std::vector<uint8_t> img = PatternFrame(f->width, f->height, static_cast<int>(f->frame));
        std::memcpy(pkt->data, img.data(), size);
        pkt->stream_index = f->vst;
        pkt->pts = t;
        f->lastFramePts = t;
        ++f->frame;
        countFrame(t);
        f->pendingDuplicate = f->duplicate;
        return size;
    }
    // One buffer of sound, stamped with the time of its first sample, as the device does.
    const int n = f->buffer_samples;
    const int size = n * f->channels * (f->on_clock ? 4 : 2);
    const int64_t first = f->samples;
    f->samples += n;
    const double tStart = sampleTimeUs(f, first) / 1e6;
    if (f->gap > 0 && tStart >= f->gap_at && tStart < f->gap_at + f->gap)
        return AVERROR(EAGAIN); // lost on the way
    if (av_new_packet(pkt, size) < 0)
        return AVERROR(ENOMEM);
    int16_t* out = reinterpret_cast<int16_t*>(pkt->data);
    float* outFloat = reinterpret_cast<float*>(pkt->data);
    const double trueRate = f->sample_rate * (1.0 + f->drift);
    for (int i = 0; i < n; ++i) {
        const int64_t idx = first + i;
        const double trueT = idx / trueRate; // when this sample was really heard
        const double sinceSecond = trueT - std::floor(trueT);
        double v = 0.2 * std::sin(2 * M_PI * 440.0 * idx / f->sample_rate);
        if (trueT >= 0.5 && sinceSecond < 0.005)
            v = (static_cast<int>(sinceSecond * 2000) % 2) ? 0.9 : -0.9;
        for (int c = 0; c < f->channels; ++c) {
            if (f->on_clock)
                outFloat[i * f->channels + c] = static_cast<float>(v);
            else
                out[i * f->channels + c] = static_cast<int16_t>(std::lround(v * 32767));
        }
    }
    pkt->stream_index = f->ast;
    pkt->pts = sampleTimeUs(f, first);
    countSamples(n);
    return size;
}

// Realtime: the time since the first packet, on the packets' time line.
int64_t fakeCaptureTime(AVFormatContext* s) {
    const TFake* f = static_cast<const TFake*>(s->priv_data);
    return f->realtime && f->start != 0 ? av_gettime() - f->start : AV_NOPTS_VALUE;
}

const TAppInputFormat g_fakeFormat = {
    "kvc_fake",      "fake capture input for tests",
    AVFMT_NOFILE,    &g_fakeClass,
    sizeof(TFake),   fakeReadHeader,
    fakeReadPacket,  nullptr,
    fakeCaptureTime,
};

} // namespace

void RegisterFakeInput() {
    RegisterAppInputFormat(&g_fakeFormat);
}

TFakeStats FakeInputStats() {
    TFakeCounters& c = counters();
    std::lock_guard lock(c.lock);
    TFakeStats s = c.stats;
    if (c.realtime && c.startWallUs > 0)
        s.videoFramesDue =
            (av_gettime() - c.startWallUs) * c.rate.num / (1000000LL * c.rate.den) + 1;
    return s;
}
