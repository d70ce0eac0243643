// The wave-in layer over PulseAudio: one connection per device, a capture thread of the device's
// own running the connection's main loop, and the buffer ring (WaveRing.h) fed from the stream.
#include "WaveIn.h"
#include "WaveRing.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include <pulse/pulseaudio.h>

namespace {

// One deadline for everything a look-up or an open asks of the server: connecting, listing the
// sources, connecting the stream.
constexpr std::int64_t kSessionTimeoutUs = 3000000;
constexpr int kLoopSliceUs = 100000;
// Short fragments keep the time between a buffer's last sample and its callback small.
constexpr pa_usec_t kFragmentUs = 20000;
const char kClientName[] = "Kestrovane Video Capture";

std::int64_t monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Runs the loop until done() holds; false at the deadline, on *cancel, or when the loop fails.
template <class Pred>
bool runUntil(pa_mainloop* loop, Pred done, std::int64_t deadline,
              const std::atomic<bool>* cancel) {
    while (!done()) {
        const std::int64_t left = deadline - monotonicUs();
        if (left <= 0 || (cancel && cancel->load()))
            return false;
        if (pa_mainloop_prepare(loop, int(std::min<std::int64_t>(left, kLoopSliceUs))) < 0 ||
            pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

// A connection to the server with a main loop of its own.
class TPaConnection {
public:
    TPaConnection() = default;
    TPaConnection(const TPaConnection&) = delete;
    TPaConnection& operator=(const TPaConnection&) = delete;
    ~TPaConnection() {
        if (FContext) {
            pa_context_disconnect(FContext);
            pa_context_unref(FContext);
        }
        if (FLoop)
            pa_mainloop_free(FLoop);
    }

    // 0 or a PA_ERR_* code.
    int connect(std::int64_t deadline, const std::atomic<bool>* cancel) {
        FLoop = pa_mainloop_new();
        if (!FLoop)
            return PA_ERR_INTERNAL;
        FContext = pa_context_new(pa_mainloop_get_api(FLoop), kClientName);
        if (!FContext)
            return PA_ERR_INTERNAL;
        if (pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return errorOr(PA_ERR_CONNECTIONREFUSED);
        bool ok = runUntil(
            FLoop,
            [this] {
                pa_context_state_t st = pa_context_get_state(FContext);
                return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
            },
            deadline, cancel);
        if (!ok)
            return PA_ERR_TIMEOUT;
        if (pa_context_get_state(FContext) != PA_CONTEXT_READY)
            return errorOr(PA_ERR_CONNECTIONREFUSED);
        return 0;
    }

    int errorOr(int fallback) const {
        int e = FContext ? pa_context_errno(FContext) : 0;
        return e ? e : fallback;
    }

    // Names and descriptions of the capture sources in the server's order.
    int listSources(std::vector<std::pair<std::string, std::string>>* out, std::int64_t deadline,
                    const std::atomic<bool>* cancel) {
        struct TState {
            std::vector<std::pair<std::string, std::string>>* out;
            bool done = false;
            bool failed = false;
        } state{out};
        auto cb = [](pa_context*, const pa_source_info* info, int eol, void* user) {
            auto* st = static_cast<TState*>(user);
            if (eol) {
                st->failed = eol < 0;
                st->done = true;
                return;
            }
            std::string name = info->name ? info->name : "";
            std::string desc = info->description && *info->description ? info->description : name;
            st->out->emplace_back(std::move(name), std::move(desc));
        };
        pa_operation* op = pa_context_get_source_info_list(FContext, cb, &state);
        if (!op)
            return errorOr(PA_ERR_INTERNAL);
        bool ok = runUntil(
            FLoop, [&] { return state.done; }, deadline, cancel);
        if (!ok)
            pa_operation_cancel(op);
        pa_operation_unref(op);
        if (!ok)
            return PA_ERR_TIMEOUT;
        return state.failed ? errorOr(PA_ERR_INTERNAL) : 0;
    }

    // The name of the default output's monitor source; PA_ERR_NOENTITY when there is none.
    int defaultMonitor(std::string* out, std::int64_t deadline, const std::atomic<bool>* cancel) {
        struct TState {
            std::string text;
            bool done = false;
        };
        // Server info first (the default output's name), then that output's monitor.
        auto ask = [&](pa_operation* op, TState& state) {
            if (!op)
                return errorOr(PA_ERR_INTERNAL);
            const bool ok = runUntil(
                FLoop, [&] { return state.done; }, deadline, cancel);
            if (!ok)
                pa_operation_cancel(op);
            pa_operation_unref(op);
            return ok ? 0 : PA_ERR_TIMEOUT;
        };
        TState sink;
        auto onServer = [](pa_context*, const pa_server_info* info, void* user) {
            auto* st = static_cast<TState*>(user);
            if (info && info->default_sink_name)
                st->text = info->default_sink_name;
            st->done = true;
        };
        if (int e = ask(pa_context_get_server_info(FContext, onServer, &sink), sink))
            return e;
        if (sink.text.empty())
            return PA_ERR_NOENTITY;
        TState monitor;
        auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
            auto* st = static_cast<TState*>(user);
            if (eol) {
                st->done = true;
                return;
            }
            if (info && info->monitor_source_name)
                st->text = info->monitor_source_name;
        };
        if (int e =
                ask(pa_context_get_sink_info_by_name(FContext, sink.text.c_str(), onSink, &monitor),
                    monitor))
            return e;
        if (monitor.text.empty())
            return PA_ERR_NOENTITY;
        *out = monitor.text;
        return 0;
    }

    pa_mainloop* loop() const { return FLoop; }
    pa_context* context() const { return FContext; }

private:
    pa_mainloop* FLoop = nullptr;
    pa_context* FContext = nullptr;
};

using TSourceList = std::vector<std::pair<std::string, std::string>>;

// What one look-up or one open learns from the server, over one connection and within one
// deadline: the connection is made once, the sources are listed once, and the first failure
// answers every later step at once.
class TPaSession {
public:
    explicit TPaSession(const std::atomic<bool>* cancel = nullptr)
        : FDeadline(monotonicUs() + kSessionTimeoutUs), FCancel(cancel) {}

    int connect() {
        if (!FError && !FConn) {
            FConn = std::make_unique<TPaConnection>();
            FError = FConn->connect(FDeadline, FCancel);
        }
        return FError;
    }
    int sources(const TSourceList** out) {
        if (!FListed && !connect()) {
            FError = FConn->listSources(&FSources, FDeadline, FCancel);
            FListed = FError == 0;
        }
        *out = &FSources;
        return FError;
    }
    // A missing monitor fails this step only; a server that does not answer fails the rest.
    int monitor(std::string* out) {
        if (int e = connect())
            return e;
        const int e = FConn->defaultMonitor(out, FDeadline, FCancel);
        if (e == PA_ERR_TIMEOUT)
            FError = e;
        return e;
    }
    // Hands the connection over (to a device that records through it).
    std::unique_ptr<TPaConnection> take() {
        connect();
        return std::move(FConn);
    }
    std::int64_t deadline() const { return FDeadline; }

private:
    const std::int64_t FDeadline;
    const std::atomic<bool>* FCancel;
    std::unique_ptr<TPaConnection> FConn;
    int FError = 0;
    bool FListed = false;
    TSourceList FSources;
};

// The sample spec for a format, or PA_ERR_NOTSUPPORTED.
int specOf(const TWaveFormat& f, pa_sample_spec* ss) {
    if (f.format_tag != WAVE_FORMAT_PCM)
        return PA_ERR_NOTSUPPORTED;
    if (f.bits_per_sample == 8)
        ss->format = PA_SAMPLE_U8;
    else if (f.bits_per_sample == 16)
        ss->format = PA_SAMPLE_S16LE;
    else
        return PA_ERR_NOTSUPPORTED;
    ss->rate = f.samples_per_sec;
    ss->channels = std::uint8_t(std::min<unsigned>(f.channels, 255));
    if (f.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(ss))
        return PA_ERR_NOTSUPPORTED;
    if (f.block_align != pa_frame_size(ss))
        return PA_ERR_NOTSUPPORTED;
    return 0;
}

// The source name for a device number (empty for the default source), or an error.
int sourceName(TPaSession& session, std::uint32_t device, std::string* name) {
    name->clear();
    if (int e = session.connect())
        return e;
    if (device == WAVE_MAPPER)
        return 0;
    if (device == WAVE_DESKTOP_MONITOR)
        return session.monitor(name);
    const TSourceList* sources = nullptr;
    if (int e = session.sources(&sources))
        return e;
    if (device >= sources->size())
        return PA_ERR_NOENTITY;
    *name = (*sources)[device].first;
    return 0;
}

class TPulseWaveIn : public IWaveIn {
public:
    TPulseWaveIn(const TWaveFormat& format, TWaveInProc callback, void* instance)
        : FRing(this, format, callback, instance) {}
    ~TPulseWaveIn() override {
        close();
        if (FStream) { // before the connection it belongs to
            pa_stream_disconnect(FStream);
            pa_stream_unref(FStream);
        }
    }

    int open(TPaSession& session, std::uint32_t device, const TWaveFormat& format, bool fixed) {
        if (int e = specOf(format, &FSpec))
            return e;
        std::string name;
        if (int e = sourceName(session, device, &name))
            return e;
        FConn = session.take();
        FStream = pa_stream_new(FConn->context(), "Recording", &FSpec, nullptr);
        if (!FStream)
            return FConn->errorOr(PA_ERR_INTERNAL);
        pa_buffer_attr attr;
        attr.maxlength = std::uint32_t(-1);
        attr.tlength = std::uint32_t(-1);
        attr.prebuf = std::uint32_t(-1);
        attr.minreq = std::uint32_t(-1);
        attr.fragsize = std::uint32_t(pa_usec_to_bytes(kFragmentUs, &FSpec));
        pa_stream_set_read_callback(FStream, &TPulseWaveIn::onRead, this);
        const auto flags =
            pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                              PA_STREAM_AUTO_TIMING_UPDATE | (fixed ? PA_STREAM_DONT_MOVE : 0));
        if (pa_stream_connect_record(FStream, name.empty() ? nullptr : name.c_str(), &attr, flags) <
            0)
            return FConn->errorOr(PA_ERR_INTERNAL);
        bool ok = runUntil(
            FConn->loop(),
            [this] {
                pa_stream_state_t st = pa_stream_get_state(FStream);
                return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
            },
            session.deadline(), nullptr);
        if (!ok)
            return PA_ERR_TIMEOUT;
        if (pa_stream_get_state(FStream) != PA_STREAM_READY)
            return FConn->errorOr(PA_ERR_NOENTITY);
        FRing.Starting();
        FThread = std::thread(&TPulseWaveIn::run, this);
        return 0;
    }

    TWaveResult prepare_header(TWaveHdr* hdr) override { return FRing.Prepare(hdr); }
    TWaveResult add_buffer(TWaveHdr* hdr) override { return FRing.Add(hdr); }
    TWaveResult start() override { return FRing.Start(); }
    TWaveResult reset() override {
        return FRing.Reset([this] { pa_mainloop_wakeup(FConn->loop()); });
    }

    TWaveResult close() override {
        if (FThread.joinable()) {
            FStop.store(true);
            pa_mainloop_wakeup(FConn->loop());
            FThread.join();
        }
        return 0;
    }

private:
    // The capture thread: WIM_OPEN, then the main loop until close() or the server goes away,
    // then WIM_CLOSE.
    void run() {
        FRing.Open();
        while (!FStop.load()) {
            FRing.ServeReset();
            if (pa_mainloop_prepare(FConn->loop(), kLoopSliceUs) < 0 ||
                pa_mainloop_poll(FConn->loop()) < 0 || pa_mainloop_dispatch(FConn->loop()) < 0)
                break;
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(FConn->context())) ||
                !PA_STREAM_IS_GOOD(pa_stream_get_state(FStream)))
                break;
        }
        FRing.End();
    }

    // Moves what the server recorded into the ring. A hole (data null) is recorded as silence.
    static void onRead(pa_stream* s, size_t, void* user) {
        auto* self = static_cast<TPulseWaveIn*>(user);
        const void* data = nullptr;
        size_t n = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &n) < 0 || n == 0)
                return;
            self->FRing.Write(
                static_cast<const std::uint8_t*>(data), n,
                [self, s](TWaveHdr* hdr, size_t consumed) { self->stamp(s, hdr, consumed); });
            pa_stream_drop(s);
        }
    }

    // The stream's latency is the age of the first sample of the fragment being read; the
    // buffer's last sample is younger by what of the fragment it took.
    void stamp(pa_stream* s, TWaveHdr* hdr, size_t consumed) {
        pa_usec_t latency = 0;
        int negative = 0;
        std::int64_t age = 0;
        if (pa_stream_get_latency(s, &latency, &negative) == 0 && !negative)
            age = std::int64_t(latency) - std::int64_t(pa_bytes_to_usec(consumed, &FSpec));
        hdr->latency_us = std::max<std::int64_t>(age, 0);
        hdr->done_time_us = 0;
    }

    TWaveRing FRing;
    std::unique_ptr<TPaConnection> FConn; // from the session that opened the device
    pa_sample_spec FSpec{};
    pa_stream* FStream = nullptr;
    std::thread FThread;
    std::atomic<bool> FStop{false};
};

// Why the last num_devs() on this thread found no devices.
thread_local TWaveResult t_devsError = 0;

class TPulseWaveInSystem : public IWaveInSystem {
public:
    std::uint32_t num_devs() override {
        TPaSession own;
        const TSourceList* sources = nullptr;
        t_devsError = session(own).sources(&sources);
        return t_devsError ? 0 : std::uint32_t(sources->size());
    }

    TWaveResult devs_error() override { return t_devsError; }

    TWaveResult query(std::uint32_t device, const TWaveFormat& format) override {
        pa_sample_spec ss{};
        if (int e = specOf(format, &ss))
            return e;
        TPaSession own;
        std::string name;
        return sourceName(session(own), device, &name);
    }

    TWaveResult open(std::unique_ptr<IWaveIn>* out, std::uint32_t device, const TWaveFormat& format,
                     TWaveInProc callback, void* instance) override {
        return openDevice(out, device, format, callback, instance, false);
    }

    TWaveResult open_fixed(std::unique_ptr<IWaveIn>* out, std::uint32_t device,
                           const TWaveFormat& format, TWaveInProc callback,
                           void* instance) override {
        return openDevice(out, device, format, callback, instance, true);
    }

    void begin_session() override {
        std::lock_guard lock(FLock);
        FSession = std::make_unique<TPaSession>();
        FOwner = std::this_thread::get_id();
    }

    void end_session() override {
        std::unique_ptr<TPaSession> ended;
        std::lock_guard lock(FLock);
        if (FOwner == std::this_thread::get_id()) {
            ended = std::move(FSession);
            FOwner = {};
        }
    }

private:
    TWaveResult openDevice(std::unique_ptr<IWaveIn>* out, std::uint32_t device,
                           const TWaveFormat& format, TWaveInProc callback, void* instance,
                           bool fixed) {
        out->reset();
        if (!callback)
            return PA_ERR_INVALID;
        auto dev = std::make_unique<TPulseWaveIn>(format, callback, instance);
        TPaSession own;
        if (int e = dev->open(session(own), device, format, fixed))
            return e;
        *out = std::move(dev);
        return 0;
    }

    // The calling thread's open session, else `own`. Only the owner thread uses a session's
    // contents, so only the hand-over needs the lock.
    TPaSession& session(TPaSession& own) {
        std::lock_guard lock(FLock);
        return FSession && FOwner == std::this_thread::get_id() ? *FSession : own;
    }

    std::mutex FLock;
    std::unique_ptr<TPaSession> FSession;
    std::thread::id FOwner;
};

std::atomic<IWaveInSystem*> g_waveInSystem{nullptr};

} // namespace

std::string WaveInErrorText(TWaveResult code) {
    const char* text = pa_strerror(code);
    if (text && *text)
        return text;
    return "Unknown error " + std::to_string(code);
}

IWaveInSystem& PulseWaveInSystem() {
    static TPulseWaveInSystem system;
    return system;
}

void SetWaveInSystem(IWaveInSystem* system) {
    g_waveInSystem.store(system, std::memory_order_release);
}

IWaveInSystem& WaveInSystem() {
    IWaveInSystem* system = g_waveInSystem.load(std::memory_order_acquire);
    return system ? *system : PulseWaveInSystem();
}

std::vector<std::string> ListCaptureSourceDescriptions(const std::atomic<bool>* cancel) {
    std::vector<std::string> result;
    TPaSession session(cancel);
    const TSourceList* sources = nullptr;
    if (session.sources(&sources))
        return result;
    for (const auto& source : *sources)
        result.push_back(source.second);
    return result;
}
