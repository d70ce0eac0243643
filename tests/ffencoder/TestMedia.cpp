// Helpers of the encoder and recording tests: the moving pattern and reading back what a
// recording holds.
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

std::vector<uint8_t> PatternFrame(int width, int height, int k) {
    std::vector<uint8_t> img(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &img[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
            p[1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
            p[2] = static_cast<uint8_t>(128 + 100 * std::sin((x + y) / 24.0 + k * 0.4));
            p[3] = 255;
        }
    }
    if (width >= 256 && height >= 32) {
        for (int bit = 0; bit < 16; ++bit) {
            const uint8_t v = (k >> bit) & 1 ? 255 : 0;
            for (int y = 0; y < 16; ++y)
                for (int x = bit * 16; x < bit * 16 + 16; ++x) {
                    uint8_t* p = &img[(static_cast<std::size_t>(y) * width + x) * 4];
                    p[0] = p[1] = p[2] = v;
                }
        }
    }
    return img;
}

int PatternNumber(const std::vector<uint8_t>& bgra, int width, int height) {
    if (width < 256 || height < 32 || bgra.size() < static_cast<std::size_t>(width) * height * 4)
        return -1;
    int k = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const uint8_t* p = &bgra[(static_cast<std::size_t>(8) * width + bit * 16 + 8) * 4];
        const int luma = (p[0] + p[1] + p[2]) / 3;
        if (luma > 160)
            k |= 1 << bit;
        else if (luma > 96)
            return -1;
    }
    return k;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty())
        return 0;
    double se = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3)
            continue;
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
        ++n;
    }
    if (se == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (se / n));
}

// ---- reading a file back

TMediaInfo ReadMedia(const std::string& path, bool wantNumbers) {
    TMediaInfo info;
    AVFormatContext* ic = nullptr;
    int ret = avformat_open_input(&ic, path.c_str(), nullptr, nullptr);
    if (ret < 0) {
        info.error = "cannot open " + path;
        return info;
    }
    if (avformat_find_stream_info(ic, nullptr) < 0) {
        info.error = "no stream info";
        avformat_close_input(&ic);
        return info;
    }
    info.formatName = ic->iformat->name;
    info.durationS = ic->duration > 0 ? ic->duration / 1e6 : 0;
    const double middleS =
        (ic->start_time != AV_NOPTS_VALUE ? ic->start_time / 1e6 : 0) + info.durationS / 2;
    const int vi = av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int ai = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVCodecContext* vdec = nullptr;
    AVCodecContext* adec = nullptr;
    auto open = [&](int idx, AVCodecContext*& dec) {
        const AVCodec* c = avcodec_find_decoder(ic->streams[idx]->codecpar->codec_id);
        dec = avcodec_alloc_context3(c);
        avcodec_parameters_to_context(dec, ic->streams[idx]->codecpar);
        dec->pkt_timebase = ic->streams[idx]->time_base;
        avcodec_open2(dec, c, nullptr);
    };
    if (vi >= 0) {
        open(vi, vdec);
        info.videoCodec = avcodec_get_name(ic->streams[vi]->codecpar->codec_id);
        info.width = ic->streams[vi]->codecpar->width;
        info.height = ic->streams[vi]->codecpar->height;
    }
    if (ai >= 0) {
        open(ai, adec);
        info.audioCodec = avcodec_get_name(ic->streams[ai]->codecpar->codec_id);
        info.sampleRate = ic->streams[ai]->codecpar->sample_rate;
        info.channels = ic->streams[ai]->codecpar->ch_layout.nb_channels;
    }
    SwsContext* sws = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool firstV = true, firstA = true;
    auto takeVideo = [&]() {
        while (avcodec_receive_frame(vdec, frame) >= 0) {
            const double t = frame->best_effort_timestamp * av_q2d(ic->streams[vi]->time_base);
            if (firstV) {
                info.firstVideoS = t;
                firstV = false;
            }
            // One frame's length at the stream's rate (frame durations differ between versions).
            const AVRational fr = ic->streams[vi]->avg_frame_rate;
            const double len = fr.num > 0 ? av_q2d(av_inv_q(fr)) : 0;
            info.lastVideoEndS = std::max(info.lastVideoEndS, t + len);
            ++info.frames;
            if (info.frames == 1 || wantNumbers) {
                std::vector<uint8_t> bgra(static_cast<std::size_t>(frame->width) * frame->height *
                                          4);
                sws = sws_getCachedContext(sws, frame->width, frame->height,
                                           static_cast<AVPixelFormat>(frame->format), frame->width,
                                           frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                           nullptr, nullptr);
                uint8_t* dst[1] = {bgra.data()};
                int stride[1] = {frame->width * 4};
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
                if (info.frames == 1)
                    info.firstFrame = bgra;
                if (wantNumbers) {
                    info.numbers.push_back(PatternNumber(bgra, frame->width, frame->height));
                    info.frameS.push_back(t);
                    info.lastFrame = bgra;
                    if (info.middleFrame.empty() && t >= middleS)
                        info.middleFrame = bgra;
                }
            }
            av_frame_unref(frame);
        }
    };
    auto takeAudio = [&]() {
        while (avcodec_receive_frame(adec, frame) >= 0) {
            const double t = frame->best_effort_timestamp * av_q2d(ic->streams[ai]->time_base);
            if (firstA) {
                info.firstAudioS = t;
                firstA = false;
            }
            info.audioEndS = t + double(frame->nb_samples) / frame->sample_rate;
            for (int i = 0; i < frame->nb_samples; ++i) {
                float v = 0;
                if (frame->format == AV_SAMPLE_FMT_FLTP)
                    v = reinterpret_cast<const float*>(frame->extended_data[0])[i];
                else if (frame->format == AV_SAMPLE_FMT_S16)
                    v = reinterpret_cast<const int16_t*>(
                            frame->data[0])[i * frame->ch_layout.nb_channels] /
                        32768.0f;
                info.mono.push_back(v);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == vi && (pkt->flags & AV_PKT_FLAG_KEY) && pkt->pts != AV_NOPTS_VALUE)
            info.keyFrameS.push_back(pkt->pts * av_q2d(ic->streams[vi]->time_base));
        if (pkt->stream_index == vi && vdec) {
            avcodec_send_packet(vdec, pkt);
            takeVideo();
        } else if (pkt->stream_index == ai && adec) {
            avcodec_send_packet(adec, pkt);
            takeAudio();
        }
        av_packet_unref(pkt);
    }
    if (vdec) {
        avcodec_send_packet(vdec, nullptr);
        takeVideo();
    }
    if (adec) {
        avcodec_send_packet(adec, nullptr);
        takeAudio();
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&vdec);
    avcodec_free_context(&adec);
    avformat_close_input(&ic);
    info.ok = true;
    return info;
}

std::vector<double> ClickOnsets(const std::vector<float>& mono, int sampleRate, float threshold) {
    std::vector<double> out;
    const int64_t needQuiet = static_cast<int64_t>(0.3 * sampleRate);
    int64_t lastLoud = -needQuiet;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        if (std::fabs(mono[i]) <= threshold)
            continue;
        const int64_t at = static_cast<int64_t>(i);
        if (at - lastLoud >= needQuiet)
            out.push_back(double(i) / sampleRate);
        lastLoud = at;
    }
    return out;
}

double TonePower(const std::vector<float>& mono, int sampleRate, double frequency) {
    const double w = 2 * M_PI * frequency / sampleRate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : mono) {
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return mono.empty() ? 0 : power / (double(mono.size()) * mono.size());
}

std::vector<std::string> TopLevelBoxes(const std::string& path) {
    std::vector<std::string> boxes;
    std::ifstream in(path, std::ios::binary);
    for (;;) {
        unsigned char h[16];
        if (!in.read(reinterpret_cast<char*>(h), 8))
            break;
        uint64_t size = (uint64_t(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
        boxes.emplace_back(reinterpret_cast<char*>(h + 4), 4);
        uint64_t header = 8;
        if (size == 1) {
            if (!in.read(reinterpret_cast<char*>(h + 8), 8))
                break;
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | h[i];
            header = 16;
        }
        if (size == 0)
            break;
        if (size < header)
            break;
        in.seekg(static_cast<std::streamoff>(size - header), std::ios::cur);
    }
    return boxes;
}

std::vector<uint8_t> CropFrame(const std::vector<uint8_t>& bgra, int stride, int x, int y, int w,
                               int h) {
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    for (int row = 0; row < h; ++row)
        std::memcpy(out.data() + size_t(row) * size_t(w) * 4,
                    bgra.data() + (size_t(y + row) * size_t(stride) + size_t(x)) * 4,
                    size_t(w) * 4);
    return out;
}
