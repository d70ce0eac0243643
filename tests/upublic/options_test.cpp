// Loading and saving the options record through "Data/options.ini".
#include "AppState.h"
#include "Options.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FDir.isValid());
        AppDataFolder = FDir.path() + "/";
        RecorderOptions = TRecorderOptions{};
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override {
        QLocale::setDefault(QLocale::system());
        AppDataFolder.clear();
    }
    void WriteFile(const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(AppDataFolder + "Data"));
        QFile f(OptionsFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray ReadFile() {
        QFile f(OptionsFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A file of one section, `[section]` with `lines`, loaded: the options read from it.
    const TRecorderOptions& LoadSection(const char* section, const QByteArray& lines) {
        WriteFile("[" + QByteArray(section) + "]\n" + lines + "\n");
        LoadOptions();
        return RecorderOptions;
    }
    // Saves with `save` and loads the file into fresh options; the text it saved.
    QByteArray SaveAndReload(bool (*save)()) {
        EXPECT_TRUE(save());
        const QByteArray text = ReadFile();
        RecorderOptions = TRecorderOptions{};
        LoadOptions();
        return text;
    }
    QTemporaryDir FDir;
};

// Every field as text, so that one comparison shows all of them.
QString Dump(const TRecorderOptions& o) {
    return QString("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11 %12 %13")
        .arg(o.RecTop)
        .arg(o.RecLeft)
        .arg(o.RecWidth)
        .arg(o.RecHeight)
        .arg(o.RecordAudio ? "on" : "off")
        .arg(o.AudioDeviceID)
        .arg(o.Audio_Bitrate, o.Audio_SampleRate)
        .arg(o.Audio_Channels)
        .arg(o.RecordVideo ? "on" : "off")
        .arg(o.Video_Bitrate, o.Video_Frames)
        .arg(o.Video_Format);
}

const char* const Defaults = "10 10 320 240 on 0 256 44100 2 on 1000 15 0";

TEST_F(OptionsTest, NoFileMeansDefaultsAndCreatesNothing) {
    LoadOptions();
    EXPECT_EQ(Dump(RecorderOptions), Defaults);
    EXPECT_FALSE(QFile::exists(AppDataFolder + "Data"));
}

TEST_F(OptionsTest, EmptyFileReadsEveryDefault) {
    WriteFile("");
    LoadOptions();
    EXPECT_EQ(Dump(RecorderOptions), Defaults);
}

TEST_F(OptionsTest, ConvertsEachValueOnItsOwn) {
    using Field = std::function<QString(const TRecorderOptions&)>;
    const Field recTop = [](auto& o) { return QString::number(o.RecTop); };
    const Field audio = [](auto& o) { return QString(o.RecordAudio ? "on" : "off"); };
    const Field video = [](auto& o) { return QString(o.RecordVideo ? "on" : "off"); };
    const Field abr = [](auto& o) { return o.Audio_Bitrate; };
    const Field vbr = [](auto& o) { return o.Video_Bitrate; };
    const Field frames = [](auto& o) { return o.Video_Frames; };
    const Field format = [](auto& o) { return QString::number(o.Video_Format); };
    const Field device = [](auto& o) { return QString::number(o.AudioDeviceID); };
    const Field share = [](auto& o) { return o.ScreenShareToken; };
    const Field desktop = [](auto& o) { return QString(o.RecordDesktopSound ? "on" : "off"); };
    struct Case {
        const char* section;
        const char* line;
        Field field;
        const char* expected;
    };
    const Case cases[] = {
        {"General", "RecTop= 25 ", recTop, "25"},
        {"General", "RecTop=", recTop, "10"},
        {"General", "RecTop=abc", recTop, "10"},
        {"General", "RecTop=1.5", recTop, "10"},
        {"General", "RecTop=-7", recTop, "-7"},
        {"General", "RecTop=2147483648", recTop, "10"},
        {"General", "RecTop=-2147483648", recTop, "-2147483648"},
        {"General", "RecTop=$10", recTop, "10"},
        {"Video", "RecordVideo=0", video, "off"},
        {"Video", "RecordVideo=256", video, "off"},
        {"Video", "RecordVideo=1", video, "on"},
        {"Video", "RecordVideo=2", video, "on"},
        {"Video", "RecordVideo=-1", video, "on"},
        {"Video", "RecordVideo=yes", video, "on"},
        {"Audio", "RecordAudio=512", audio, "off"},
        {"Audio", "Audio_Bitrate=abc", abr, "256"},
        {"Audio", "Audio_Bitrate=  128 ", abr, "128"},
        {"Audio", "Audio_Bitrate=128.5", abr, "256"},
        {"Audio", "Audio_Bitrate=$80", abr, "$80"},
        {"Audio", "Audio_Bitrate=0x80", abr, "0x80"},
        {"Audio", "Audio_Bitrate=x8G", abr, "256"},
        {"Audio", "Audio_Bitrate=9223372036854775807", abr, "9223372036854775807"},
        {"Audio", "Audio_Bitrate=9223372036854775808", abr, "256"},
        {"Video", "Video_Bitrate=100", vbr, "100"},
        {"Video", "Video_Bitrate=", vbr, "1000"},
        {"Video", "Video_Frames=12.5", frames, "12.5"},
        {"Video", "Video_Frames=", frames, "15"},
        {"Video", "Video_Frames=1e1", frames, "1e1"},
        {"Video", "Video_Frames=1,5", frames, "15"},
        {"Video", "Video_Frames=fast", frames, "15"},
        {"Video", "Video_Format=7", format, "7"},
        {"Audio", "AudioDeviceID=99", device, "99"},
        {"Audio", "AudioDeviceID=two", device, "0"},
        {"Audio", "RecordDesktopSound=1", desktop, "on"},
        {"Audio", "RecordDesktopSound= 1 ", desktop, "on"},
        {"Audio", "RecordDesktopSound=0", desktop, "off"},
        {"Audio", "RecordDesktopSound=", desktop, "off"},
        {"Audio", "RecordDesktopSound=2", desktop, "off"},
        {"Audio", "RecordDesktopSound=yes", desktop, "off"},
        {"Audio", "RecordDesktopSound=01", desktop, "off"},
        {"General", "ScreenShareToken= 3f2c-91ab_x.y:z ", share, "3f2c-91ab_x.y:z"},
        {"General", "ScreenShareToken=", share, ""},
        {"General", "ScreenShareToken=has blank", share, ""},
        {"General", "ScreenShareToken=quote\"d", share, ""},
        {"General", "ScreenShareToken=caf\xc3\xa9", share, ""},
    };
    for (const Case& c : cases) {
        WriteFile(QByteArray("[") + c.section + "]\r\n" + c.line + "\r\n");
        LoadOptions();
        EXPECT_EQ(c.field(RecorderOptions), c.expected) << c.line;
    }
}

TEST_F(OptionsTest, ScreenShareTokenIsReplacedInPlaceAndKeepsTheRest) {
    WriteFile("[General]\nRecTop=5\nScreenShareToken=old\n[Video]\nVideo_Frames=30\n");
    LoadOptions();
    EXPECT_EQ(RecorderOptions.ScreenShareToken, "old");
    RecorderOptions.ScreenShareToken = "new-token";
    ASSERT_TRUE(SaveScreenShareToken());
    EXPECT_EQ(ReadFile(),
              "[General]\nRecTop=5\nScreenShareToken=new-token\n[Video]\nVideo_Frames=30\n");
    // An overlong token reads as none.
    WriteFile("[General]\nScreenShareToken=" + QByteArray(257, 'a') + "\n");
    LoadOptions();
    EXPECT_EQ(RecorderOptions.ScreenShareToken, "");
}

// The shared window's permission is kept beside the monitor's, each written on its own.
TEST_F(OptionsTest, WindowShareTokenIsKeptApartFromTheMonitors) {
    WriteFile("[General]\nScreenShareToken=monitor\nWindowShareToken=window\n");
    LoadOptions();
    EXPECT_EQ(RecorderOptions.ScreenShareToken, "monitor");
    EXPECT_EQ(RecorderOptions.WindowShareToken, "window");
    RecorderOptions.ScreenShareToken = "changed-in-memory-only";
    RecorderOptions.WindowShareToken = "next";
    ASSERT_TRUE(SaveWindowShareToken());
    EXPECT_EQ(ReadFile(), "[General]\nScreenShareToken=monitor\nWindowShareToken=next\n");
    WriteFile("[General]\nWindowShareToken=bad token!\n");
    LoadOptions();
    EXPECT_EQ(RecorderOptions.WindowShareToken, "");
}

TEST_F(OptionsTest, OneBadRectangleKeyLeavesTheOthers) {
    WriteFile("[General]\nRecTop=abc\nRecLeft=30\nRecWidth=\nRecHeight=480\n");
    LoadOptions();
    EXPECT_EQ(Dump(RecorderOptions), "10 30 320 480 on 0 256 44100 2 on 1000 15 0");
}

TEST_F(OptionsTest, FrameRateFollowsTheLocaleDecimalSeparator) {
    WriteFile("[Video]\nVideo_Frames=29.97\n");
    LoadOptions();
    EXPECT_EQ(RecorderOptions.Video_Frames, "29.97");

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    LoadOptions();
    EXPECT_EQ(RecorderOptions.Video_Frames, "15");
    EXPECT_TRUE(IsFloatText("29,97"));
    EXPECT_TRUE(IsFloatText("25"));
}

TEST_F(OptionsTest, RectangleSaveTouchesOnlyItsKeys) {
    const QByteArray before = "; kept comment\r\n"
                              "[General]\r\n"
                              "RecTop=1\r\n"
                              "Other=x\r\n"
                              "reCLeft = 2\r\n"
                              "\r\n"
                              "[Audio]\r\n"
                              "RecordAudio=0\r\n"
                              "Audio_Bitrate= 64 \r\n"
                              "[Extra]\r\n"
                              "Foo=bar";
    WriteFile(before);
    LoadOptions();
    RecorderOptions.RecTop = 100;
    RecorderOptions.RecLeft = -5;
    RecorderOptions.RecWidth = 640;
    RecorderOptions.RecHeight = 480;
    RecorderOptions.Audio_Bitrate = "999"; // in memory only: not the rectangle save's business
    ASSERT_TRUE(SaveCaptureRect());
    EXPECT_EQ(ReadFile(), "; kept comment\r\n"
                          "[General]\r\n"
                          "RecTop=100\r\n"
                          "Other=x\r\n"
                          "reCLeft =-5\r\n"
                          "RecWidth=640\r\n"
                          "RecHeight=480\r\n"
                          "\r\n"
                          "[Audio]\r\n"
                          "RecordAudio=0\r\n"
                          "Audio_Bitrate= 64 \r\n"
                          "[Extra]\r\n"
                          "Foo=bar");
}

TEST_F(OptionsTest, CaptureTargetIsTheRectangleUnlessPlainlyAWindow) {
    const struct {
        const char* stored; // nullptr: no such key
        bool window;
    } cases[] = {
        {nullptr, false},     {"Window", true},    {" window ", true}, {"WINDOW", true},
        {"Rectangle", false}, {"", false},         {"1", false},       {"windows", false},
        {"Window\x01", true}, {"\xff\xfe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        QByteArray text = "[General]\nRecTop=7\n";
        if (c.stored)
            text += QByteArray("CaptureTarget=") + c.stored + "\n";
        WriteFile(text);
        RecorderOptions.CaptureWindow = !c.window;
        LoadOptions();
        EXPECT_EQ(RecorderOptions.CaptureWindow, c.window);
        EXPECT_EQ(RecorderOptions.RecTop, 7); // the rectangle stays as stored either way
    }
    // Written with the rectangle, and read back as written.
    RecorderOptions.CaptureWindow = true;
    ASSERT_TRUE(SaveCaptureRect());
    EXPECT_TRUE(ReadFile().contains("CaptureTarget=Window\n"));
    RecorderOptions.CaptureWindow = false;
    LoadOptions();
    EXPECT_TRUE(RecorderOptions.CaptureWindow);
    // Back to the rectangle: the key that is there now says so.
    RecorderOptions.CaptureWindow = false;
    ASSERT_TRUE(SaveCaptureRect());
    EXPECT_TRUE(ReadFile().contains("CaptureTarget=Rectangle\n"));
    RecorderOptions.CaptureWindow = true;
    LoadOptions();
    EXPECT_FALSE(RecorderOptions.CaptureWindow);
}

TEST_F(OptionsTest, MediaSaveRoundTripsAndCreatesTheFile) {
    LoadOptions();
    RecorderOptions.RecordAudio = false;
    RecorderOptions.AudioDeviceID = 3;
    RecorderOptions.RecordDesktopSound = true;
    RecorderOptions.Audio_Bitrate = "128";
    RecorderOptions.Video_Frames = "29.97";
    RecorderOptions.RecTop = 77;
    ASSERT_TRUE(SaveMediaOptions());
    EXPECT_EQ(ReadFile(), "[Audio]\nRecordAudio=0\nAudioDeviceID=3\nRecordDesktopSound=1\n"
                          "Audio_Bitrate=128\n\n"
                          "[Video]\nRecordVideo=1\nVideo_Bitrate=1000\nVideo_Frames=29.97\n"
                          "Video_Format=0\n");
    RecorderOptions = TRecorderOptions{};
    LoadOptions();
    EXPECT_EQ(Dump(RecorderOptions), "10 10 320 240 off 3 128 44100 2 on 1000 29.97 0");
    EXPECT_TRUE(RecorderOptions.RecordDesktopSound);
    RecorderOptions.RecordDesktopSound = false;
    ASSERT_TRUE(SaveMediaOptions());
    LoadOptions();
    EXPECT_FALSE(RecorderOptions.RecordDesktopSound);
}

TEST_F(OptionsTest, RecordingDelayAndLimitReadOnlyOfferedValues) {
    struct Case {
        const char* line;
        int32_t delay;
        int32_t minutes;
    };
    const Case cases[] = {
        {"StartDelay=3\nStopAfterMinutes=90", 3, 90},
        {"StartDelay= 10 \nStopAfterMinutes= 600 ", 10, 600},
        {"StartDelay=5\nStopAfterMinutes=0", 5, 0},
        {"StartDelay=4\nStopAfterMinutes=601", 0, 0},
        {"StartDelay=-3\nStopAfterMinutes=-1", 0, 0},
        {"StartDelay=abc\nStopAfterMinutes=1.5", 0, 0},
        {"StartDelay=$3\nStopAfterMinutes=0x10", 0, 0},
        {"StartDelay=\nStopAfterMinutes=", 0, 0},
        {"StartDelay=99999999999\nStopAfterMinutes=99999999999", 0, 0},
    };
    for (const Case& c : cases) {
        const TRecorderOptions& o = LoadSection("Recording", c.line);
        EXPECT_EQ(o.StartDelay, c.delay) << c.line;
        EXPECT_EQ(o.StopAfterMinutes, c.minutes) << c.line;
    }
    // Keys in another section are not these.
    const TRecorderOptions& other = LoadSection("General", "StartDelay=5\nStopAfterMinutes=7");
    EXPECT_EQ(other.StartDelay, 0);
    EXPECT_EQ(other.StopAfterMinutes, 0);
}

TEST_F(OptionsTest, RecordingSaveWritesItsTwoKeysAndKeepsTheRest) {
    WriteFile("[Video]\nVideo_Frames=30\n[Recording]\nStartDelay=3\n");
    LoadOptions();
    RecorderOptions.StartDelay = 10;
    RecorderOptions.StopAfterMinutes = 45;
    RecorderOptions.Video_Frames = "50"; // in memory only: not this save's business
    EXPECT_EQ(SaveAndReload(SaveRecordingOptions),
              "[Video]\nVideo_Frames=30\n[Recording]\nStartDelay=10\nStopAfterMinutes=45\n");
    EXPECT_EQ(RecorderOptions.StartDelay, 10);
    EXPECT_EQ(RecorderOptions.StopAfterMinutes, 45);
    EXPECT_EQ(RecorderOptions.Video_Frames, "30");
}

TEST_F(OptionsTest, InputOverlayKeysAreOffUnlessPlainlyOn) {
    // Off without a file and in a file without them; the hotkey has its default.
    LoadOptions();
    EXPECT_FALSE(RecorderOptions.HighlightPointer || RecorderOptions.ShowClicks ||
                 RecorderOptions.ShowKeys);
    EXPECT_EQ(RecorderOptions.HotkeyShowKeys, "Ctrl+Alt+K");
    struct Case {
        const char* value;
        bool on;
    };
    const Case cases[] = {{"1", true},   {" TRUE ", true}, {"yes", true}, {"On", true},
                          {"0", false},  {"", false},      {"2", false},  {"off", false},
                          {"1x", false}, {"-1", false}};
    for (const Case& c : cases) {
        const TRecorderOptions& o =
            LoadSection("Input", QByteArray("HighlightPointer=") + c.value +
                                     "\nShowClicks=" + c.value + "\nShowKeys=" + c.value);
        EXPECT_EQ(o.HighlightPointer, c.on) << c.value;
        EXPECT_EQ(o.ShowClicks, c.on) << c.value;
        EXPECT_EQ(o.ShowKeys, c.on) << c.value;
    }
    WriteFile("[Hotkeys]\nShowKeys= Ctrl+Shift+K \n[input]\nshowkeys=1\n");
    LoadOptions();
    EXPECT_EQ(RecorderOptions.HotkeyShowKeys, "Ctrl+Shift+K");
    EXPECT_TRUE(RecorderOptions.ShowKeys);
    EXPECT_FALSE(RecorderOptions.ShowClicks);
}

TEST_F(OptionsTest, InputSaveWritesItsThreeKeysAndKeepsTheRest) {
    WriteFile("[Video]\nVideo_Frames=30\n[Input]\nShowClicks=yes\n");
    LoadOptions();
    RecorderOptions.HighlightPointer = true;
    RecorderOptions.ShowClicks = false;
    RecorderOptions.ShowKeys = true;
    RecorderOptions.Video_Frames = "50"; // in memory only
    EXPECT_EQ(SaveAndReload(SaveInputOptions),
              "[Video]\nVideo_Frames=30\n[Input]\nShowClicks=0\nHighlightPointer=1\nShowKeys=1\n");
    EXPECT_TRUE(RecorderOptions.HighlightPointer);
    EXPECT_FALSE(RecorderOptions.ShowClicks);
    EXPECT_TRUE(RecorderOptions.ShowKeys);
}

TEST_F(OptionsTest, GifSettingsReadOnlyUsableValuesAndSaveAlone) {
    struct Case {
        const char* lines;
        int32_t fps;
        int32_t width;
    };
    const Case cases[] = {
        {"GifFps=15\nGifMaxWidth=640", 15, 640},    {"GifFps= 1 \nGifMaxWidth= 7680 ", 1, 7680},
        {"GifFps=30\nGifMaxWidth=16", 30, 16},      {"GifFps=0\nGifMaxWidth=15", 10, 800},
        {"GifFps=31\nGifMaxWidth=7681", 10, 800},   {"GifFps=-5\nGifMaxWidth=-800", 10, 800},
        {"GifFps=12.5\nGifMaxWidth=wide", 10, 800}, {"GifFps=\nGifMaxWidth=", 10, 800},
    };
    for (const Case& c : cases) {
        const TRecorderOptions& o = LoadSection("Export", c.lines);
        EXPECT_EQ(o.GifFps, c.fps) << c.lines;
        EXPECT_EQ(o.GifMaxWidth, c.width) << c.lines;
    }
    WriteFile("[Recording]\nStartDelay=3\n");
    LoadOptions();
    RecorderOptions.GifFps = 12;
    RecorderOptions.GifMaxWidth = 480;
    RecorderOptions.StartDelay = 5; // in memory only: not this save's business
    ASSERT_TRUE(SaveExportOptions());
    EXPECT_EQ(ReadFile(), "[Recording]\nStartDelay=3\n\n[Export]\nGifFps=12\nGifMaxWidth=480\n");
}

TEST_F(OptionsTest, ReplayIsOffUnlessAnOfferedLengthAndItsSaveKeepsTheRest) {
    LoadOptions();
    EXPECT_EQ(RecorderOptions.ReplaySeconds, 0);
    EXPECT_EQ(RecorderOptions.HotkeySaveReplay, "Ctrl+Alt+S");
    struct Case {
        const char* value;
        int32_t seconds;
    };
    const Case cases[] = {{"15", 15}, {" 30 ", 30}, {"60", 60},  {"120", 120},
                          {"0", 0},   {"20", 0},    {"-15", 0},  {"abc", 0},
                          {"", 0},    {"$F", 0},    {"15.0", 0}, {"99999999999", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(LoadSection("Replay", QByteArray("Seconds=") + c.value).ReplaySeconds, c.seconds)
            << c.value;
    WriteFile("[Video]\nVideo_Frames=30\n[Hotkeys]\nSaveReplay=\n");
    LoadOptions();
    EXPECT_EQ(RecorderOptions.HotkeySaveReplay, "");
    RecorderOptions.ReplaySeconds = 60;
    RecorderOptions.Video_Frames = "50"; // in memory only
    EXPECT_EQ(SaveAndReload(SaveReplayOptions).toStdString(),
              "[Video]\nVideo_Frames=30\n[Hotkeys]\nSaveReplay=\n\n[Replay]\nSeconds=60\n");
    EXPECT_EQ(RecorderOptions.ReplaySeconds, 60);
}

TEST_F(OptionsTest, SaveFailsQuietlyWhenDataCannotBeMade) {
    QFile blocker(AppDataFolder + "Data");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    LoadOptions();
    EXPECT_FALSE(SaveCaptureRect());
    EXPECT_FALSE(SaveMediaOptions());
    EXPECT_FALSE(SaveRecordingOptions());
}

} // namespace
