#include "Options.h"

#include "AppState.h"
#include "FormatText.h"
#include "IniFile.h"

#include <QDir>
#include <QFileInfo>

TRecorderOptions RecorderOptions;

namespace {

const QString General = QStringLiteral("General");
const QString Audio = QStringLiteral("Audio");
const QString Video = QStringLiteral("Video");
const QString Recording = QStringLiteral("Recording");
const QString Input = QStringLiteral("Input");
const QString Export = QStringLiteral("Export");

int32_t IntDef(const QString& text, int32_t def) {
    int32_t v = 0;
    return TryStrToInt32(text, v) ? v : def;
}

// On when the lowest 8 bits are not all zero (256 is off); on when the text is no number.
bool FlagDef(const QString& text) {
    int32_t v = 0;
    if (!TryStrToInt32(text, v)) {
        return true;
    }
    return (v & 0xff) != 0;
}

// One of the offered start delays, else 0.
int32_t StartDelayDef(const QString& text) {
    const int32_t v = IntDef(TrimText(text), 0);
    for (const int32_t d : kStartDelays)
        if (v == d)
            return v;
    return 0;
}

// One of the offered replay lengths, else 0 (off).
int32_t ReplaySecondsDef(const QString& text) {
    const int32_t v = IntDef(TrimText(text), 0);
    for (const int32_t s : kReplaySeconds)
        if (v == s)
            return v;
    return 0;
}

// 0 to kMaxStopAfterMinutes, else 0.
int32_t StopAfterDef(const QString& text) {
    const int32_t v = IntDef(TrimText(text), 0);
    return v >= 0 && v <= kMaxStopAfterMinutes ? v : 0;
}

// On for "1", "true", "yes" or "on" in any case, off for anything else.
bool OnOff(const QString& text) {
    const QString t = TrimText(text).toLower();
    return t == QStringLiteral("1") || t == QStringLiteral("true") || t == QStringLiteral("yes") ||
           t == QStringLiteral("on");
}

// A whole number from lo to hi, else the default.
int32_t RangeDef(const QString& text, int32_t lo, int32_t hi, int32_t def) {
    const int32_t v = IntDef(TrimText(text), def);
    return v >= lo && v <= hi ? v : def;
}

QString Flag(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Opens the options file for a write, creating "Data/" when needed. False when the folder
// cannot be made or an existing file cannot be read (it is then left alone).
bool OpenForWrite(TIniFile& ini) {
    if (AppDataFolder.isEmpty()) {
        return false;
    }
    if (!QDir().mkpath(AppDataFolder + QStringLiteral("Data"))) {
        return false;
    }
    const QString path = OptionsFilePath();
    bool ok = false;
    ini = TIniFile::FromFile(path, &ok);
    return ok || !QFileInfo::exists(path);
}

} // namespace

QString OptionsFilePath() {
    return AppDataFolder + QStringLiteral("Data/options.ini");
}

bool IsIntegerText(const QString& text) {
    const QString t = TrimText(text);
    int64_t v = 0;
    return !t.isEmpty() && TryStrToInt64(t, v);
}

bool IsFloatText(const QString& text) {
    const QString t = TrimText(text);
    double v = 0;
    return !t.isEmpty() && TryStrToFloat(t, v, LocaleDecimalSeparator());
}

void LoadOptions() {
    TRecorderOptions& o = RecorderOptions;
    o.Audio_SampleRate = QStringLiteral("44100");
    o.Audio_Channels = 2;
    const QString path = OptionsFilePath();
    if (AppDataFolder.isEmpty() || !QFileInfo::exists(path)) {
        o.RecTop = 10;
        o.RecLeft = 10;
        o.RecWidth = 320;
        o.RecHeight = 240;
        o.CaptureWindow = false;
        o.RecordAudio = true;
        o.AudioDeviceID = 0;
        o.RecordDesktopSound = false;
        o.Audio_Bitrate = QStringLiteral("256");
        o.RecordVideo = true;
        o.Video_Bitrate = QStringLiteral("1000");
        o.Video_Frames = QStringLiteral("15");
        o.Video_Format = 0;
        o.ScreenShareToken.clear();
        o.WindowShareToken.clear();
        o.HotkeyRecord = QStringLiteral("Ctrl+Alt+R");
        o.HotkeyPause = QStringLiteral("Ctrl+Alt+P");
        o.StartDelay = 0;
        o.StopAfterMinutes = 0;
        o.HighlightPointer = false;
        o.ShowClicks = false;
        o.ShowKeys = false;
        o.HotkeyShowKeys = QStringLiteral("Ctrl+Alt+K");
        o.GifFps = 10;
        o.GifMaxWidth = 800;
        o.ReplaySeconds = 0;
        o.HotkeySaveReplay = QStringLiteral("Ctrl+Alt+S");
        return;
    }
    const TIniFile ini = TIniFile::FromFile(path);
    o.RecTop = IntDef(ini.ReadString(General, QStringLiteral("RecTop"), QStringLiteral("10")), 10);
    o.RecLeft =
        IntDef(ini.ReadString(General, QStringLiteral("RecLeft"), QStringLiteral("10")), 10);
    o.RecWidth =
        IntDef(ini.ReadString(General, QStringLiteral("RecWidth"), QStringLiteral("320")), 320);
    o.RecHeight =
        IntDef(ini.ReadString(General, QStringLiteral("RecHeight"), QStringLiteral("240")), 240);
    o.CaptureWindow = TrimText(ini.ReadString(General, QStringLiteral("CaptureTarget"), {}))
                          .compare(QStringLiteral("Window"), Qt::CaseInsensitive) == 0;
    o.RecordAudio =
        FlagDef(ini.ReadString(Audio, QStringLiteral("RecordAudio"), QStringLiteral("1")));
    o.AudioDeviceID =
        IntDef(ini.ReadString(Audio, QStringLiteral("AudioDeviceID"), QStringLiteral("0")), 0);
    o.RecordDesktopSound = TrimText(ini.ReadString(Audio, QStringLiteral("RecordDesktopSound"),
                                                   QString())) == QStringLiteral("1");
    const QString audioBitrate =
        ini.ReadString(Audio, QStringLiteral("Audio_Bitrate"), QStringLiteral("256"));
    o.Audio_Bitrate = IsIntegerText(audioBitrate) ? audioBitrate : QStringLiteral("256");
    o.RecordVideo =
        FlagDef(ini.ReadString(Video, QStringLiteral("RecordVideo"), QStringLiteral("1")));
    const QString videoBitrate =
        ini.ReadString(Video, QStringLiteral("Video_Bitrate"), QStringLiteral("1000"));
    o.Video_Bitrate = IsIntegerText(videoBitrate) ? videoBitrate : QStringLiteral("1000");
    const QString frames =
        ini.ReadString(Video, QStringLiteral("Video_Frames"), QStringLiteral("15"));
    o.Video_Frames = IsFloatText(frames) ? frames : QStringLiteral("15");
    o.Video_Format =
        IntDef(ini.ReadString(Video, QStringLiteral("Video_Format"), QStringLiteral("0")), 0);
    const QString shareToken =
        TrimText(ini.ReadString(General, QStringLiteral("ScreenShareToken"), QString()));
    o.ScreenShareToken = IsScreenShareToken(shareToken) ? shareToken : QString();
    const QString windowToken =
        TrimText(ini.ReadString(General, QStringLiteral("WindowShareToken"), QString()));
    o.WindowShareToken = IsScreenShareToken(windowToken) ? windowToken : QString();
    const QString hotkeys = QStringLiteral("Hotkeys");
    o.HotkeyRecord =
        TrimText(ini.ReadString(hotkeys, QStringLiteral("Record"), QStringLiteral("Ctrl+Alt+R")));
    o.HotkeyPause =
        TrimText(ini.ReadString(hotkeys, QStringLiteral("Pause"), QStringLiteral("Ctrl+Alt+P")));
    o.StartDelay = StartDelayDef(ini.ReadString(Recording, QStringLiteral("StartDelay"), {}));
    o.StopAfterMinutes =
        StopAfterDef(ini.ReadString(Recording, QStringLiteral("StopAfterMinutes"), {}));
    o.HighlightPointer = OnOff(ini.ReadString(Input, QStringLiteral("HighlightPointer"), {}));
    o.ShowClicks = OnOff(ini.ReadString(Input, QStringLiteral("ShowClicks"), {}));
    o.ShowKeys = OnOff(ini.ReadString(Input, QStringLiteral("ShowKeys"), {}));
    o.HotkeyShowKeys =
        TrimText(ini.ReadString(hotkeys, QStringLiteral("ShowKeys"), QStringLiteral("Ctrl+Alt+K")));
    o.GifFps = RangeDef(ini.ReadString(Export, QStringLiteral("GifFps"), {}), 1, 30, 10);
    o.GifMaxWidth =
        RangeDef(ini.ReadString(Export, QStringLiteral("GifMaxWidth"), {}), 16, 7680, 800);
    o.ReplaySeconds =
        ReplaySecondsDef(ini.ReadString(QStringLiteral("Replay"), QStringLiteral("Seconds"), {}));
    o.HotkeySaveReplay = TrimText(
        ini.ReadString(hotkeys, QStringLiteral("SaveReplay"), QStringLiteral("Ctrl+Alt+S")));
}

bool IsScreenShareToken(const QString& text) {
    if (text.isEmpty() || text.size() > 256)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '-' || u == '_' || u == '.' || u == ':';
        if (!ok)
            return false;
    }
    return true;
}

bool SaveScreenShareToken() {
    TIniFile ini;
    if (!OpenForWrite(ini)) {
        return false;
    }
    ini.WriteString(General, QStringLiteral("ScreenShareToken"), RecorderOptions.ScreenShareToken);
    return ini.SaveToFile(OptionsFilePath());
}

bool SaveWindowShareToken() {
    TIniFile ini;
    if (!OpenForWrite(ini)) {
        return false;
    }
    ini.WriteString(General, QStringLiteral("WindowShareToken"), RecorderOptions.WindowShareToken);
    return ini.SaveToFile(OptionsFilePath());
}

bool SaveMediaOptions() {
    TIniFile ini;
    if (!OpenForWrite(ini)) {
        return false;
    }
    const TRecorderOptions& o = RecorderOptions;
    ini.WriteString(Audio, QStringLiteral("RecordAudio"), Flag(o.RecordAudio));
    ini.WriteString(Audio, QStringLiteral("AudioDeviceID"), QString::number(o.AudioDeviceID));
    ini.WriteString(Audio, QStringLiteral("RecordDesktopSound"), Flag(o.RecordDesktopSound));
    ini.WriteString(Audio, QStringLiteral("Audio_Bitrate"), o.Audio_Bitrate);
    ini.WriteString(Video, QStringLiteral("RecordVideo"), Flag(o.RecordVideo));
    ini.WriteString(Video, QStringLiteral("Video_Bitrate"), o.Video_Bitrate);
    ini.WriteString(Video, QStringLiteral("Video_Frames"), o.Video_Frames);
    ini.WriteString(Video, QStringLiteral("Video_Format"), QString::number(o.Video_Format));
    return ini.SaveToFile(OptionsFilePath());
}

bool SaveCaptureRect() {
    TIniFile ini;
    if (!OpenForWrite(ini)) {
        return false;
    }
    const TRecorderOptions& o = RecorderOptions;
    ini.WriteString(General, QStringLiteral("RecTop"), QString::number(o.RecTop));
    ini.WriteString(General, QStringLiteral("RecLeft"), QString::number(o.RecLeft));
    ini.WriteString(General, QStringLiteral("RecWidth"), QString::number(o.RecWidth));
    ini.WriteString(General, QStringLiteral("RecHeight"), QString::number(o.RecHeight));
    // The rectangle is what a file without the key means: a file that never had a window chosen
    // keeps its lines as they were.
    if (o.CaptureWindow || ini.ValueExists(General, QStringLiteral("CaptureTarget")))
        ini.WriteString(General, QStringLiteral("CaptureTarget"),
                        o.CaptureWindow ? QStringLiteral("Window") : QStringLiteral("Rectangle"));
    return ini.SaveToFile(OptionsFilePath());
}

bool SaveRecordingOptions() {
    TIniFile ini;
    if (!OpenForWrite(ini)) {
        return false;
    }
    const TRecorderOptions& o = RecorderOptions;
    ini.WriteString(Recording, QStringLiteral("StartDelay"), QString::number(o.StartDelay));
    ini.WriteString(Recording, QStringLiteral("StopAfterMinutes"),
                    QString::number(o.StopAfterMinutes));
    return ini.SaveToFile(OptionsFilePath());
}

bool SaveInputOptions() {
    TIniFile ini;
    if (!OpenForWrite(ini)) {
        return false;
    }
    const TRecorderOptions& o = RecorderOptions;
    ini.WriteString(Input, QStringLiteral("HighlightPointer"), Flag(o.HighlightPointer));
    ini.WriteString(Input, QStringLiteral("ShowClicks"), Flag(o.ShowClicks));
    ini.WriteString(Input, QStringLiteral("ShowKeys"), Flag(o.ShowKeys));
    return ini.SaveToFile(OptionsFilePath());
}

bool SaveExportOptions() {
    TIniFile ini;
    if (!OpenForWrite(ini)) {
        return false;
    }
    const TRecorderOptions& o = RecorderOptions;
    ini.WriteString(Export, QStringLiteral("GifFps"), QString::number(o.GifFps));
    ini.WriteString(Export, QStringLiteral("GifMaxWidth"), QString::number(o.GifMaxWidth));
    return ini.SaveToFile(OptionsFilePath());
}

bool SaveReplayOptions() {
    TIniFile ini;
    if (!OpenForWrite(ini)) {
        return false;
    }
    ini.WriteString(QStringLiteral("Replay"), QStringLiteral("Seconds"),
                    QString::number(RecorderOptions.ReplaySeconds));
    return ini.SaveToFile(OptionsFilePath());
}
