#include "RecordingTexts.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include "VideoEncoder.h"

namespace {

// H.264 as the ffmpeg tool's "veryfast" preset makes it, without tuning for latency (that
// would give up the look-ahead and B-frames that most of the gain comes from). Where libx264
// does not keep up at it, the recording goes on with "superfast" or "ultrafast" rather than lose
// pictures.
const char* const kH264 = " -preset veryfast -preset_steps superfast,ultrafast -pix_fmt yuv420p";

// The video bitrate in kbit/s: a plain positive decimal up to 1 Gbit/s, else 1000 with a
// warning. (The options store accepts hexadecimal and signed integers as well.)
qint64 videoKbits(const QString& stored, QString& warning) {
    const QString t = stored.trimmed();
    bool ok = !t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); });
    const qint64 v = ok ? t.toLongLong(&ok) : 0;
    if (ok && v >= 1 && v <= 1000000)
        return v;
    warning = "The video bitrate \"" + stored + "\" cannot be used; recording at 1000 kbit/s";
    return 1000;
}

int keyFrameInterval(const QString& frames, int seconds) {
    bool ok = false;
    double fps = frames.toDouble(&ok);
    if (!ok || !(fps > 0) || fps > 1000)
        fps = 15;
    return std::max(1, static_cast<int>(std::lround(fps * seconds)));
}

} // namespace

const std::vector<TRecordingFormat>& RecordingFormats() {
    static const std::vector<TRecordingFormat> formats = {
        {"MP4", ".mp4", "mpeg4", false},
        {"MP4 (H.264)", ".mp4", QString("libx264") + kH264, false},
        {"MKV (H.264)", ".mkv", QString("libx264") + kH264, false},
        // Falls back to libx264 with the same options where the hardware does not answer.
        {"MP4 (H.264, hardware)", ".mp4", QString("h264_vaapi") + kH264, true},
    };
    return formats;
}

const TRecordingFormat& RecordingFormatAt(int videoFormat) {
    const auto& formats = RecordingFormats();
    return videoFormat >= 0 && videoFormat < static_cast<int>(formats.size())
               ? formats[static_cast<std::size_t>(videoFormat)]
               : formats[0];
}

bool HardwareVideoAvailable() {
    return !RenderNodes().empty();
}

namespace {

// The capture device drops frames once its queue holds ten real-time buffers' worth: with
// libavformat's default buffer (3041280 bytes) that is under four frames of 1920x1080, so an
// encoder that falls behind for a tenth of a second loses frames. Large or fast rectangles get a
// buffer that lets the queue hold half a second of frames.
QString RealTimeBufferOption(const TRecorderOptions& o) {
    constexpr long long kDefault = 3041280;
    const double fps = std::max(0.0, o.Video_Frames.toDouble());
    const long long bytes = static_cast<long long>(double(o.RecWidth) * o.RecHeight * 4 * fps / 20);
    return bytes > kDefault ? " -rtbufsize " + QString::number(bytes) : QString();
}

// What the frames show of the user's input.
QString InputOverlayOption(const TRecorderOptions& o, std::uintptr_t keysAddress,
                           bool inputEvents) {
    QString flags;
    if (o.HighlightPointer)
        flags += "+halo";
    if (o.ShowClicks && inputEvents)
        flags += "+clicks";
    const bool keys = o.ShowKeys && inputEvents;
    if (keys)
        flags += "+keys";
    if (flags.isEmpty())
        return {};
    QString option = " -input_overlay " + flags;
    if (keys && keysAddress)
        option += " -keys_switch " + QString::number(keysAddress);
    return option;
}

} // namespace

TRecordingTexts BuildRecordingTexts(const TRecorderOptions& o, std::uintptr_t pauseAddress,
                                    bool haveLibfaac, std::uintptr_t keysAddress, bool inputEvents,
                                    const TCaptureWindow& window) {
    return BuildCaptureTexts(o, pauseAddress, haveLibfaac, keysAddress, inputEvents,
                             kKeyFrameIntervalS, true, window);
}

TRecordingTexts BuildReplayTexts(const TRecorderOptions& o, std::uintptr_t pauseAddress,
                                 bool haveLibfaac, std::uintptr_t keysAddress, bool inputEvents) {
    return BuildCaptureTexts(o, pauseAddress, haveLibfaac, keysAddress, inputEvents,
                             kReplayKeyFrameIntervalS, false);
}

TRecordingTexts BuildCaptureTexts(const TRecorderOptions& options, std::uintptr_t pauseAddress,
                                  bool haveLibfaac, std::uintptr_t keysAddress, bool inputEvents,
                                  int keyIntervalS, bool showFrame, const TCaptureWindow& window) {
    // A window is recorded whole: its own picture from its origin, at its size. Everything else
    // (sound, format, bitrate) is as for the rectangle.
    TRecorderOptions o = options;
    QString video = QStringLiteral("0");
    if (window.Id != 0 && window.Width > 0 && window.Height > 0) {
        o.RecTop = 0;
        o.RecLeft = 0;
        o.RecWidth = window.Width;
        o.RecHeight = window.Height;
        video = QString::number(window.Id);
        showFrame = showFrame && window.Frame;
    }
    TRecordingTexts t;
    // Sound comes from the input, the desktop, or both mixed by the capture device.
    const bool sound = o.RecordAudio || o.RecordDesktopSound;
    t.NothingToRecord = !o.RecordVideo && !sound;

    t.InputOptions = "-f gdicapture -pause_pointer " + QString::number(pauseAddress);
    if (o.RecordVideo)
        t.InputOptions += " -capture_offset " + QString::number(o.RecTop) + "," +
                          QString::number(o.RecLeft) + " -capture_flags " +
                          (showFrame ? "+showframe" : "") + "+client+cursor -s " +
                          QString::number(o.RecWidth) + "," + QString::number(o.RecHeight) +
                          " -r " + o.Video_Frames + RealTimeBufferOption(o) +
                          InputOverlayOption(o, keysAddress, inputEvents);
    if (sound)
        t.InputOptions += " -ar " + o.Audio_SampleRate + " -ac " +
                          QString::number(o.Audio_Channels) + " -sample_fmt s16";
    if (o.RecordDesktopSound)
        t.InputOptions += o.RecordAudio ? " -desktop_sound mix" : " -desktop_sound only";

    // The desktop alone still names a source in the URL, which the device then leaves aside.
    const QString device =
        QString::number(o.RecordAudio ? static_cast<qint64>(o.AudioDeviceID) - 1 : -1);
    if (o.RecordVideo)
        t.Url = sound ? "video=" + video + ":audio=" + device : "video=" + video;
    else if (sound)
        t.Url = "audio=" + device;

    t.OutputOptions = haveLibfaac ? "-c:a libfaac" : "-c:a aac -strict experimental";
    if (sound)
        t.OutputOptions += " -b:a " + o.Audio_Bitrate + "k -ar " + o.Audio_SampleRate;
    const TRecordingFormat& format = RecordingFormatAt(o.Video_Format);
    t.Extension = format.extension;
    if (o.RecordVideo) {
        const qint64 kbits = videoKbits(o.Video_Bitrate, t.Warning);
        t.OutputOptions += " -c:v " + format.video + " -g " +
                           QString::number(keyFrameInterval(o.Video_Frames, keyIntervalS)) +
                           " -s " + QString::number(o.RecWidth) + "x" +
                           QString::number(o.RecHeight) + " -b:v " + QString::number(kbits) + "k";
        // H.264 keeps to the bitrate over a buffer of two seconds, with short peaks up to
        // twice it (MPEG-4 Part 2 keeps its own rate control, as it always has).
        if (format.video != "mpeg4")
            t.OutputOptions += " -maxrate " + QString::number(2 * kbits) + "k -bufsize " +
                               QString::number(2 * kbits) + "k";
    }
    return t;
}

QString RecordingFilePath(const QString& folder, const QDateTime& when, const QString& extension) {
    // Fixed digits, whatever the regional settings.
    const QString base = folder + when.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss"));
    QString path = base + extension;
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = base + "-" + QString::number(n) + extension;
    return path;
}
