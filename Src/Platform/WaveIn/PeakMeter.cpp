#include "PeakMeter.h"

#include <algorithm>
#include <chrono>
#include <string>

#include <pulse/pulseaudio.h>

#include "WaveIn.h"

namespace {

constexpr std::chrono::microseconds kConnectTimeout{3000000};
// The longest the thread sleeps in one poll; Stop() wakes it earlier.
constexpr int kSliceUs = 100000;
// The server's name for the default output's monitor.
const char kDefaultMonitor[] = "@DEFAULT_MONITOR@";

struct TMeterStream {
    const TPeakMeter::TLevelProc* onLevel = nullptr;
    int source = 0;
    pa_stream* stream = nullptr;
};

void onPeaks(pa_stream* s, size_t, void* user) {
    auto* ms = static_cast<TMeterStream*>(user);
    while (pa_stream_readable_size(s) > 0) {
        const void* data = nullptr;
        size_t n = 0;
        if (pa_stream_peek(s, &data, &n) < 0 || n == 0)
            return;
        if (data) {
            const auto* v = static_cast<const float*>(data);
            float peak = 0.0f;
            for (size_t i = 0; i < n / sizeof(float); ++i)
                peak = std::max(peak, std::clamp(v[i], 0.0f, 1.0f));
            (*ms->onLevel)(ms->source, peak);
        }
        pa_stream_drop(s);
    }
}

} // namespace

TPeakMeter::TPeakMeter(std::vector<std::uint32_t> devices, TLevelProc onLevel)
    : FDevices(std::move(devices)), FOnLevel(std::move(onLevel)) {
    FLoop = pa_mainloop_new();
    if (FLoop)
        FThread = std::thread(&TPeakMeter::Run, this);
}

TPeakMeter::~TPeakMeter() {
    Stop();
    if (FLoop)
        pa_mainloop_free(FLoop);
}

void TPeakMeter::Stop() {
    FStop.store(true);
    if (FThread.joinable()) {
        pa_mainloop_wakeup(FLoop);
        FThread.join();
    }
}

void TPeakMeter::Run() {
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(FLoop), "Kestrovane Video Capture");
    if (!ctx)
        return;
    std::vector<TMeterStream> streams(FDevices.size());
    // One turn of the loop; false when the loop failed or the meter stops.
    auto turn = [this] {
        return !FStop.load() && pa_mainloop_prepare(FLoop, kSliceUs) >= 0 &&
               pa_mainloop_poll(FLoop) >= 0 && pa_mainloop_dispatch(FLoop) >= 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    auto waitFor = [&](auto done) {
        while (!done())
            if (std::chrono::steady_clock::now() >= deadline || !turn())
                return false;
        return true;
    };
    bool ok = pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
              waitFor([ctx] {
                  const pa_context_state_t st = pa_context_get_state(ctx);
                  return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
              }) &&
              pa_context_get_state(ctx) == PA_CONTEXT_READY;

    // Device numbers are positions in the server's list of sources.
    std::vector<std::string> names;
    if (ok && std::any_of(FDevices.begin(), FDevices.end(), [](std::uint32_t d) {
            return d != WAVE_MAPPER && d != WAVE_DESKTOP_MONITOR;
        })) {
        struct TList {
            std::vector<std::string>* names;
            bool done = false;
        } list{&names};
        auto cb = [](pa_context*, const pa_source_info* info, int eol, void* user) {
            auto* l = static_cast<TList*>(user);
            if (eol)
                l->done = true;
            else if (info)
                l->names->push_back(info->name ? info->name : "");
        };
        pa_operation* op = pa_context_get_source_info_list(ctx, cb, &list);
        ok = op && waitFor([&list] { return list.done; });
        if (op) {
            if (!list.done)
                pa_operation_cancel(op);
            pa_operation_unref(op);
        }
    }

    for (size_t i = 0; ok && i < FDevices.size(); ++i) {
        const std::uint32_t d = FDevices[i];
        const char* source = nullptr; // the default source
        if (d == WAVE_DESKTOP_MONITOR)
            source = kDefaultMonitor;
        else if (d != WAVE_MAPPER) {
            if (d >= names.size())
                continue; // no such source: its bar stays empty
            source = names[d].c_str();
        }
        // Peaks only, one value per 40 ms, as single floats.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 25, 1};
        TMeterStream& ms = streams[i];
        ms.onLevel = &FOnLevel;
        ms.source = int(i);
        ms.stream = pa_stream_new(ctx, "Level meter", &spec, nullptr);
        if (!ms.stream)
            continue;
        pa_buffer_attr attr{};
        attr.maxlength = std::uint32_t(-1);
        attr.fragsize = sizeof(float);
        pa_stream_set_read_callback(ms.stream, onPeaks, &ms);
        const auto flags = pa_stream_flags_t(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                             PA_STREAM_DONT_MOVE);
        pa_stream_connect_record(ms.stream, source, &attr, flags);
    }

    while (ok && turn())
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx)))
            break;

    for (TMeterStream& ms : streams)
        if (ms.stream) {
            pa_stream_set_read_callback(ms.stream, nullptr, nullptr);
            pa_stream_disconnect(ms.stream);
            pa_stream_unref(ms.stream);
        }
    pa_context_disconnect(ctx);
    pa_context_unref(ctx);
}
