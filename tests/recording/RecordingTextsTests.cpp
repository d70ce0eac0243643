// The input and output option texts, the URL and the file name of a recording.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "RecordingTexts.h"

namespace {

TRecorderOptions defaults() {
    TRecorderOptions o;
    o.RecTop = 10;
    o.RecLeft = 10;
    o.RecWidth = 320;
    o.RecHeight = 240;
    o.RecordAudio = true;
    o.AudioDeviceID = 0;
    o.Audio_Bitrate = "256";
    o.Audio_SampleRate = "44100";
    o.Audio_Channels = 2;
    o.RecordVideo = true;
    o.Video_Bitrate = "1000";
    o.Video_Frames = "15";
    return o;
}

TEST(RecordingTexts, OptionTextsAndUrls) {
    struct Case {
        const char* name;
        void (*change)(TRecorderOptions&);
        bool libfaac;
        const char* input; // after "-f gdicapture -pause_pointer 4096"
        const char* url;
        const char* output;
    };
    const Case cases[] = {
        {"defaults with libfaac", [](TRecorderOptions&) {}, true,
         " -capture_offset 10,10 -capture_flags +showframe+client+cursor -s 320,240 -r 15 -ar "
         "44100 -ac 2 -sample_fmt s16",
         "video=0:audio=-1",
         "-c:a libfaac -b:a 256k -ar 44100 -c:v mpeg4 -g 150 -s 320x240 -b:v 1000k"},
        {"defaults without libfaac", [](TRecorderOptions&) {}, false,
         " -capture_offset 10,10 -capture_flags +showframe+client+cursor -s 320,240 -r 15 -ar "
         "44100 -ac 2 -sample_fmt s16",
         "video=0:audio=-1",
         "-c:a aac -strict experimental -b:a 256k -ar 44100 -c:v mpeg4 -g 150 -s 320x240 -b:v "
         "1000k"},
        {"1920x1080 at 30: the real-time buffer holds half a second of frames",
         [](TRecorderOptions& o) {
             o.RecWidth = 1920;
             o.RecHeight = 1080;
             o.Video_Frames = "30";
         },
         true,
         " -capture_offset 10,10 -capture_flags +showframe+client+cursor -s 1920,1080 -r 30 "
         "-rtbufsize 12441600 -ar 44100 -ac 2 -sample_fmt s16",
         "video=0:audio=-1",
         "-c:a libfaac -b:a 256k -ar 44100 -c:v mpeg4 -g 300 -s 1920x1080 -b:v 1000k"},
        {"sound off", [](TRecorderOptions& o) { o.RecordAudio = false; }, true,
         " -capture_offset 10,10 -capture_flags +showframe+client+cursor -s 320,240 -r 15",
         "video=0", "-c:a libfaac -c:v mpeg4 -g 150 -s 320x240 -b:v 1000k"},
        {"device 3", [](TRecorderOptions& o) { o.AudioDeviceID = 3; }, true,
         " -capture_offset 10,10 -capture_flags +showframe+client+cursor -s 320,240 -r 15 -ar "
         "44100 -ac 2 -sample_fmt s16",
         "video=0:audio=2",
         "-c:a libfaac -b:a 256k -ar 44100 -c:v mpeg4 -g 150 -s 320x240 -b:v 1000k"},
        {"left screen, 29.97",
         [](TRecorderOptions& o) {
             o.RecTop = -1280;
             o.RecLeft = 0;
             o.RecWidth = 1280;
             o.RecHeight = 1024;
             o.Video_Frames = "29.97";
         },
         true,
         " -capture_offset -1280,0 -capture_flags +showframe+client+cursor -s 1280,1024 -r 29.97 "
         "-rtbufsize 7856455 -ar 44100 -ac 2 -sample_fmt s16",
         "video=0:audio=-1",
         "-c:a libfaac -b:a 256k -ar 44100 -c:v mpeg4 -g 300 -s 1280x1024 -b:v 1000k"},
        {"64k sound", [](TRecorderOptions& o) { o.Audio_Bitrate = "64"; }, false,
         " -capture_offset 10,10 -capture_flags +showframe+client+cursor -s 320,240 -r 15 -ar "
         "44100 -ac 2 -sample_fmt s16",
         "video=0:audio=-1",
         "-c:a aac -strict experimental -b:a 64k -ar 44100 -c:v mpeg4 -g 150 -s 320x240 -b:v "
         "1000k"},
        {"video bitrate 2500", [](TRecorderOptions& o) { o.Video_Bitrate = "2500"; }, false,
         " -capture_offset 10,10 -capture_flags +showframe+client+cursor -s 320,240 -r 15 -ar "
         "44100 -ac 2 -sample_fmt s16",
         "video=0:audio=-1",
         "-c:a aac -strict experimental -b:a 256k -ar 44100 -c:v mpeg4 -g 150 -s 320x240 -b:v "
         "2500k"},
        {"sound only, device 2",
         [](TRecorderOptions& o) {
             o.RecordVideo = false;
             o.AudioDeviceID = 2;
         },
         false, " -ar 44100 -ac 2 -sample_fmt s16", "audio=1",
         "-c:a aac -strict experimental -b:a 256k -ar 44100"},
        {"input and desktop sound, device 2",
         [](TRecorderOptions& o) {
             o.AudioDeviceID = 2;
             o.RecordDesktopSound = true;
         },
         true,
         " -capture_offset 10,10 -capture_flags +showframe+client+cursor -s 320,240 -r 15 -ar "
         "44100 -ac 2 -sample_fmt s16 -desktop_sound mix",
         "video=0:audio=1",
         "-c:a libfaac -b:a 256k -ar 44100 -c:v mpeg4 -g 150 -s 320x240 -b:v 1000k"},
        {"desktop sound instead of the input",
         [](TRecorderOptions& o) {
             o.RecordAudio = false;
             o.AudioDeviceID = 2;
             o.RecordDesktopSound = true;
         },
         true,
         " -capture_offset 10,10 -capture_flags +showframe+client+cursor -s 320,240 -r 15 -ar "
         "44100 -ac 2 -sample_fmt s16 -desktop_sound only",
         "video=0:audio=-1",
         "-c:a libfaac -b:a 256k -ar 44100 -c:v mpeg4 -g 150 -s 320x240 -b:v 1000k"},
        {"desktop sound alone, no picture",
         [](TRecorderOptions& o) {
             o.RecordAudio = false;
             o.RecordVideo = false;
             o.RecordDesktopSound = true;
         },
         false, " -ar 44100 -ac 2 -sample_fmt s16 -desktop_sound only", "audio=-1",
         "-c:a aac -strict experimental -b:a 256k -ar 44100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRecorderOptions o = defaults();
        c.change(o);
        const TRecordingTexts t = BuildRecordingTexts(o, 4096, c.libfaac);
        EXPECT_FALSE(t.NothingToRecord);
        EXPECT_EQ(t.InputOptions.toStdString(),
                  std::string("-f gdicapture -pause_pointer 4096") + c.input);
        EXPECT_EQ(t.Url.toStdString(), c.url);
        EXPECT_EQ(t.OutputOptions.toStdString(), c.output);
    }
}

// A window is recorded whole from its own origin at its size, with the sound and format as for
// the rectangle, which stays as it was; a window of no size or id 0 leaves the rectangle.
TEST(RecordingTexts, AWindowReplacesTheRectangle) {
    const TRecorderOptions o = defaults();
    const TRecordingTexts t = BuildRecordingTexts(o, 4096, true, 0, true, {4194305, 641, 363});
    EXPECT_EQ(t.InputOptions.toStdString(),
              "-f gdicapture -pause_pointer 4096 -capture_offset 0,0 -capture_flags "
              "+showframe+client+cursor -s 641,363 -r 15 -ar 44100 -ac 2 -sample_fmt s16");
    EXPECT_EQ(t.Url.toStdString(), "video=4194305:audio=-1");
    EXPECT_EQ(t.OutputOptions.toStdString(),
              "-c:a libfaac -b:a 256k -ar 44100 -c:v mpeg4 -g 150 -s 641x363 -b:v 1000k");
    TRecorderOptions silent = o;
    silent.RecordAudio = false;
    EXPECT_EQ(BuildRecordingTexts(silent, 4096, true, 0, true, {77, 10, 10}).Url, "video=77");
    const TRecordingTexts rect = BuildRecordingTexts(o, 4096, true);
    for (const TCaptureWindow none : {TCaptureWindow{0, 640, 480}, TCaptureWindow{77, 0, 480}}) {
        const TRecordingTexts n = BuildRecordingTexts(o, 4096, true, 0, true, none);
        EXPECT_EQ(n.Url, rect.Url);
        EXPECT_EQ(n.InputOptions, rect.InputOptions);
    }
}

// Each format's video options and file extension; key frames ten seconds apart at any rate.
// A replay records as a recording does, with key frames two seconds apart and no frame
// flashing around the rectangle.
TEST(RecordingTexts, ReplayHasKeyFramesTwoSecondsApartAndNoFrame) {
    TRecorderOptions o = defaults();
    o.Video_Format = 1;
    o.Video_Frames = "30";
    const TRecordingTexts r = BuildRecordingTexts(o, 4096, false);
    const TRecordingTexts t = BuildReplayTexts(o, 4096, false);
    EXPECT_EQ(t.InputOptions.toStdString(),
              "-f gdicapture -pause_pointer 4096 -capture_offset 10,10 -capture_flags "
              "+client+cursor -s 320,240 -r 30 -ar 44100 -ac 2 -sample_fmt s16");
    EXPECT_EQ(t.Url, r.Url);
    EXPECT_EQ(t.Extension, ".mp4");
    QString expected = r.OutputOptions;
    expected.replace(" -g 300 ", " -g 60 ");
    EXPECT_NE(expected, r.OutputOptions);
    EXPECT_EQ(t.OutputOptions.toStdString(), expected.toStdString());
}

TEST(RecordingTexts, FormatsChooseCodecContainerAndKeyFrameInterval) {
    struct Case {
        int format;
        const char* frames;
        const char* video; // the output options after the sound's
        const char* extension;
    };
    const Case cases[] = {
        {0, "15", " -c:v mpeg4 -g 150 -s 320x240 -b:v 1000k", ".mp4"},
        {1, "30",
         " -c:v libx264 -preset veryfast -preset_steps superfast,ultrafast -pix_fmt yuv420p -g 300 "
         "-s 320x240 -b:v 1000k -maxrate "
         "2000k -bufsize 2000k",
         ".mp4"},
        {2, "29.97",
         " -c:v libx264 -preset veryfast -preset_steps superfast,ultrafast -pix_fmt yuv420p -g 300 "
         "-s 320x240 -b:v 1000k -maxrate "
         "2000k -bufsize 2000k",
         ".mkv"},
        {3, "23.97",
         " -c:v h264_vaapi -preset veryfast -preset_steps superfast,ultrafast -pix_fmt yuv420p -g "
         "240 -s 320x240 -b:v 1000k "
         "-maxrate 2000k -bufsize 2000k",
         ".mp4"},
        {7, "50", " -c:v mpeg4 -g 500 -s 320x240 -b:v 1000k", ".mp4"},
        {-1, "15", " -c:v mpeg4 -g 150 -s 320x240 -b:v 1000k", ".mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        TRecorderOptions o = defaults();
        o.Video_Format = c.format;
        o.Video_Frames = c.frames;
        const TRecordingTexts t = BuildRecordingTexts(o, 1, false);
        EXPECT_EQ(t.OutputOptions.toStdString(),
                  std::string("-c:a aac -strict experimental -b:a 256k -ar 44100") + c.video);
        EXPECT_EQ(t.Extension.toStdString(), c.extension);
        EXPECT_TRUE(t.Warning.isEmpty());
    }
    EXPECT_EQ(RecordingFormats()[0].name, "MP4") << "stored options keep their meaning";
}

// Bitrates the options store takes as integers but an encoder cannot use record at 1000 kbit/s
// with a warning for the log.
TEST(RecordingTexts, AnUnusableVideoBitrateFallsBackTo1000WithAWarning) {
    struct Case {
        const char* stored;
        const char* used; // after "-b:v "
        bool warned;
    };
    const Case cases[] = {
        {"2500", "2500k", false}, {"320", "320k", false}, {"$3E8", "1000k", true},
        {"0x10", "1000k", true},  {"-5", "1000k", true},  {"0", "1000k", true},
        {"+800", "1000k", true},  {"", "1000k", true},    {"99999999999", "1000k", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        for (int format : {0, 1}) {
            TRecorderOptions o = defaults();
            o.Video_Bitrate = c.stored;
            o.Video_Format = format;
            const TRecordingTexts t = BuildRecordingTexts(o, 1, false);
            EXPECT_NE(t.OutputOptions.indexOf(QString(" -b:v ") + c.used), -1)
                << t.OutputOptions.toStdString();
            EXPECT_EQ(!t.Warning.isEmpty(), c.warned);
            if (c.warned) {
                EXPECT_NE(t.Warning.indexOf(QString("\"") + c.stored + "\""), -1);
            }
        }
    }
}

TEST(RecordingTexts, BothOffIsNothingToRecord) {
    TRecorderOptions o = defaults();
    o.RecordAudio = false;
    o.RecordVideo = false;
    EXPECT_TRUE(BuildRecordingTexts(o, 1, true).NothingToRecord);
}

TEST(RecordingTexts, PauseAddressIsTheFullPointerInDecimal) {
    const std::uintptr_t address = 0x7ffd12345678;
    EXPECT_TRUE(BuildRecordingTexts(defaults(), address, true)
                    .InputOptions.startsWith("-f gdicapture -pause_pointer 140724908873336 "));
}

TEST(RecordingTexts, InputOverlayFollowsTheOptionsAndTheSession) {
    struct Case {
        const char* name;
        bool halo, clicks, keys, video, events;
        const char* option; // expected in the input options, or "" for none
    };
    const Case cases[] = {
        {"all off", false, false, false, true, true, ""},
        {"all on", true, true, true, true, true,
         " -input_overlay +halo+clicks+keys -keys_switch 8192"},
        {"halo only", true, false, false, true, true, " -input_overlay +halo"},
        {"clicks without keys need no switch", false, true, false, true, true,
         " -input_overlay +clicks"},
        {"no input events leave the halo", true, true, true, true, false, " -input_overlay +halo"},
        {"no input events and no halo", false, true, true, true, false, ""},
        {"no video", true, true, true, false, true, ""},
    };
    for (const Case& c : cases) {
        TRecorderOptions o = defaults();
        o.HighlightPointer = c.halo;
        o.ShowClicks = c.clicks;
        o.ShowKeys = c.keys;
        o.RecordVideo = c.video;
        const QString input = BuildRecordingTexts(o, 4096, true, 8192, c.events).InputOptions;
        if (*c.option)
            EXPECT_TRUE(input.contains(QString(c.option) + " ") || input.endsWith(c.option))
                << c.name << ": " << input.toStdString();
        else
            EXPECT_FALSE(input.contains("input_overlay") || input.contains("keys_switch"))
                << c.name << ": " << input.toStdString();
    }
}

TEST(RecordingTexts, FileNamesAfterTheLocalTimeNeverOverwrite) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/";
    const QDateTime when(QDate(2014, 2, 3), QTime(9, 5, 7));
    EXPECT_EQ(RecordingFilePath(folder, when), folder + "2014-02-03-09-05-07.mp4");
    QFile(folder + "2014-02-03-09-05-07.mp4").open(QIODevice::WriteOnly);
    EXPECT_EQ(RecordingFilePath(folder, when), folder + "2014-02-03-09-05-07-2.mp4");
    QFile(folder + "2014-02-03-09-05-07-2.mp4").open(QIODevice::WriteOnly);
    EXPECT_EQ(RecordingFilePath(folder, when), folder + "2014-02-03-09-05-07-3.mp4");
    EXPECT_EQ(RecordingFilePath(folder, QDateTime(QDate(2014, 12, 31), QTime(23, 59, 59))),
              folder + "2014-12-31-23-59-59.mp4");
    EXPECT_EQ(RecordingFilePath(folder, when, ".mkv"), folder + "2014-02-03-09-05-07.mkv");
}

} // namespace
