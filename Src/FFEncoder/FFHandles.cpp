#include "FFHandles.h"

#include <cstring>

namespace ffh {

namespace {

AVClass makeLogClass() {
    AVClass c;
    std::memset(&c, 0, sizeof c);
    c.class_name = "FFEncoder";
    c.item_name = av_default_item_name;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}
const AVClass g_logClass = makeLogClass();
struct TLogCtx {
    const AVClass* cls = &g_logClass;
};
TLogCtx g_log;

} // namespace

std::string ErrText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

void* LogCtx() {
    return &g_log;
}

AVRational StreamTimeBase(const AVStream* st) {
    if (st->time_base.num > 0 && st->time_base.den > 0)
        return st->time_base;
    return kMicroseconds;
}

AVRational StreamFrameRate(const AVStream* st) {
    if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0)
        return st->avg_frame_rate;
    if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0)
        return st->r_frame_rate;
    return AVRational{25, 1};
}

AVRational StreamBaseRate(const AVStream* st) {
    if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0)
        return st->r_frame_rate;
    return StreamFrameRate(st);
}

} // namespace ffh
