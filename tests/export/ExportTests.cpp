// Cutting a recording at frames that are not key frames, in each container and codec the
// recorder writes; GIF and WebM files of a span; what a cancel and an unreadable file leave.
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "ExportNames.h"
#include "FFEncoder.h"
#include "FakeInputSetUp.h"
#include "FakeRecording.h"
#include "FrameReader.h"
#include "Gif.h"
#include "RecordingTexts.h"
#include "SourceInfo.h"
#include "TestMedia.h"
#include "Trim.h"
#include "Webm.h"

extern "C" {
#include <libavutil/log.h>
}

namespace fs = std::filesystem;
using namespace kvc::exp;

namespace {

constexpr int kFps = 15;
constexpr int kSeconds = 12; // key frames at 0 and 10 s: frames 0 and 150
constexpr double kAudioFrameS = 1024.0 / 44100;

// A recording of the fake input (numbered pictures; a tone with a click at every second) made by
// the encoder with a recording's output options.
bool Record(const std::string& path, const std::string& output) {
    TFFEncoder enc;
    bool ended = false, finished = false;
    std::string why;
    enc.OnTerminate = [&](QObject*, const TTerminateInfo& t) {
        if (t.TaskIndex >= 0) {
            finished = t.Finished;
            why = t.ExceptionMsg;
        } else {
            ended = true;
        }
    };
    TInputOptions in;
    in.Options = "-f kvc_fake -s 320x240 -r 15 -duration " + std::to_string(kSeconds);
    const int task = enc.AddTask("video+audio", in);
    TOutputOptions out;
    out.Options = output;
    if (task < 0 || enc.SetOutput(task, path, out) < 0 || !enc.Start(1)) {
        ADD_FAILURE() << enc.LastErrMsg();
        return false;
    }
    for (int i = 0; i < 60000 && !ended; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    enc.Stop(true);
    EXPECT_TRUE(finished) << why;
    return ended && finished;
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct TSource {
    const char* name;
    int format;       // entry of the recording formats, or -1 for MPEG-4 in Matroska
    const char* file; // in the suite's folder
    const char* codec;
};
const TSource kSources[] = {
    {"MP4, MPEG-4", 0, "mpeg4.mp4", "mpeg4"},
    {"MP4, H.264", 1, "h264.mp4", "h264"},
    {"MKV, H.264", 2, "h264.mkv", "h264"},
    {"MKV, MPEG-4", -1, "mpeg4.mkv", "mpeg4"},
};

class ExportTest : public ::testing::Test {
protected:
    static fs::path s_dir;

    static void SetUpTestSuite() {
        s_dir = fs::temp_directory_path() / ("kvc-export-" + std::to_string(::getpid()));
        fs::remove_all(s_dir);
        fs::create_directories(s_dir / "src");
        for (const TSource& s : kSources) {
            const std::string out = s.format >= 0
                                        ? RecordingOutput(s.format, kFps)
                                        : RecordingOutput(0, kFps); // MPEG-4, into Matroska
            Record((s_dir / "src" / s.file).string(), out);
        }
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    fs::path dir;
    void SetUp() override {
        dir = s_dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
    }
    // A copy of a source recording in the test's own folder.
    std::string Copy(const char* file) {
        const fs::path to = dir / file;
        fs::copy_file(s_dir / "src" / file, to, fs::copy_options::overwrite_existing);
        return to.string();
    }
};
fs::path ExportTest::s_dir;

// The clicks of a file, in seconds from its first picture.
std::vector<double> ClicksFromPicture(const TMediaInfo& m) {
    std::vector<double> out;
    for (double c : ClickOnsets(m.mono, m.sampleRate))
        out.push_back(c + m.firstAudioS - m.firstVideoS);
    return out;
}

TEST_F(ExportTest, TrimKeepsExactlyTheChosenFramesWithTheSoundInStep) {
    // Neither end is a key frame, and the span crosses the one at frame 150.
    const TSpan span{37, 164};
    for (const TSource& s : kSources) {
        SCOPED_TRACE(s.name);
        const std::string src = Copy(s.file);
        const std::string before = Bytes(src);
        TSourceInfo info;
        std::string error;
        ASSERT_TRUE(ProbeRecording(src, info, error)) << error;
        ASSERT_EQ(info.FrameCount(), kFps * kSeconds);
        EXPECT_NEAR(info.FrameTimeS(37), 37.0 / kFps, 1e-3);

        const std::string target = SiblingPath(src, "-trimmed", ExtensionOf(src));
        EXPECT_EQ(fs::path(target).filename().string(),
                  fs::path(src).stem().string() + "-trimmed" + ExtensionOf(src));
        std::vector<double> progress;
        std::atomic<bool> cancel{false};
        const TExportResult r = TrimRecording(
            info, span, target, [&](double p) { progress.push_back(p); }, cancel);
        ASSERT_EQ(r.status, TExportStatus::Done) << r.message;
        EXPECT_EQ(r.path, target);
        EXPECT_EQ(Bytes(src), before) << "the original is untouched";
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_LE(progress.back(), 1.0);

        const TMediaInfo orig = ReadMedia(src, true);
        const TMediaInfo cut = ReadMedia(target, true);
        ASSERT_TRUE(cut.ok) << cut.error;
        EXPECT_EQ(cut.formatName, orig.formatName);
        EXPECT_EQ(cut.videoCodec, s.codec);
        EXPECT_EQ(cut.audioCodec, "aac");
        EXPECT_EQ(cut.width, 320);
        // Exactly the chosen frames, in order.
        ASSERT_EQ(cut.numbers.size(), 128u);
        for (size_t i = 0; i < cut.numbers.size(); ++i)
            ASSERT_EQ(cut.numbers[i], span.firstFrame + static_cast<int>(i)) << "frame " << i;
        // Matroska moves everything by the sound encoder's start-up delay, as in the original.
        EXPECT_NEAR(cut.firstVideoS, orig.firstVideoS, 1e-3);
        const double spanS = 128.0 / kFps;
        EXPECT_NEAR(cut.lastVideoEndS - cut.firstVideoS, spanS, 1e-3);
        // The sound lasts as long as the picture and starts with it.
        EXPECT_NEAR(cut.audioEndS - cut.firstVideoS, spanS, kAudioFrameS);
        EXPECT_LE(cut.firstAudioS, cut.firstVideoS + 1e-3);
        // Its clicks lie where they lay against the same pictures in the original.
        std::vector<double> expected;
        const double from = span.firstFrame / double(kFps);
        for (double c : ClicksFromPicture(orig))
            if (c > from + 0.01 && c < from + spanS - 0.01)
                expected.push_back(c - from);
        const std::vector<double> got = ClicksFromPicture(cut);
        ASSERT_EQ(got.size(), expected.size());
        ASSERT_FALSE(got.empty());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], expected[i], kAudioFrameS) << "click " << i;
    }
}

TEST_F(ExportTest, TrimNamesFollowOnAndTheEndsMayBeTheFilesEnds) {
    const std::string src = Copy("mpeg4.mp4");
    TSourceInfo info;
    std::string error;
    ASSERT_TRUE(ProbeRecording(src, info, error)) << error;
    std::atomic<bool> cancel{false};
    const std::string stem = (dir / "mpeg4-trimmed").string();
    for (const char* name : {"-trimmed.mp4", "-trimmed-2.mp4", "-trimmed-3.mp4"}) {
        const std::string target = SiblingPath(src, "-trimmed", ".mp4");
        EXPECT_EQ(target, (dir / (std::string("mpeg4") + name)).string());
        // The whole recording, first and last frame included.
        const TExportResult r = TrimRecording(info, {0, info.FrameCount() - 1}, target, {}, cancel);
        ASSERT_EQ(r.status, TExportStatus::Done) << r.message;
    }
    const TMediaInfo m = ReadMedia((dir / "mpeg4-trimmed-3.mp4").string(), true);
    ASSERT_EQ(m.numbers.size(), static_cast<size_t>(kFps * kSeconds));
    EXPECT_EQ(m.numbers.front(), 0);
    EXPECT_EQ(m.numbers.back(), kFps * kSeconds - 1);
    // A single frame.
    const std::string one = SiblingPath(src, "-trimmed", ".mp4");
    ASSERT_EQ(TrimRecording(info, {90, 90}, one, {}, cancel).status, TExportStatus::Done);
    const TMediaInfo single = ReadMedia(one, true);
    ASSERT_EQ(single.numbers.size(), 1u);
    EXPECT_EQ(single.numbers[0], 90);
}

TEST_F(ExportTest, ACancelAtAnyMomentLeavesNoFile) {
    const std::string src = Copy("h264.mkv");
    TSourceInfo info;
    std::string error;
    ASSERT_TRUE(ProbeRecording(src, info, error)) << error;
    const std::vector<std::string> before = Listing(dir);
    // Before the first packet, in the middle, near the end (for a GIF: in the palette's pass and
    // in the pictures' pass).
    for (double at : {0.0, 0.3, 0.9}) {
        SCOPED_TRACE(at);
        std::atomic<bool> cancel{at == 0.0};
        const auto progress = [&](double p) {
            if (p >= at)
                cancel = true;
        };
        const std::string target = SiblingPath(src, "-trimmed", ".mkv");
        EXPECT_EQ(TrimRecording(info, {10, 170}, target, progress, cancel).status,
                  TExportStatus::Cancelled);
        EXPECT_EQ(Listing(dir), before);
        cancel = at == 0.0;
        EXPECT_EQ(SaveGif(info, {10, 70}, {}, (dir / "a.gif").string(), progress, cancel).status,
                  TExportStatus::Cancelled);
        EXPECT_EQ(Listing(dir), before);
        cancel = at == 0.0;
        EXPECT_EQ(SaveWebm(info, {10, 70}, (dir / "a.webm").string(), progress, cancel).status,
                  TExportStatus::Cancelled);
        EXPECT_EQ(Listing(dir), before);
    }
}

TEST_F(ExportTest, UnreadableFilesGiveAClearMessage) {
    struct Case {
        const char* name;
        std::string content; // empty: no file at all
        const char* says;
    };
    const std::string whole = Bytes((s_dir / "src" / "mpeg4.mkv").string());
    const Case cases[] = {
        {"gone.mp4", "", "no longer exists"},
        {"notours.mp4", std::string(5000, 'x'), "cannot be read as a recording"},
        {"empty.mp4", std::string(), "cannot be read as a recording"},
        // The first few hundred bytes of a recording: its header, no pictures.
        {"cut.mkv", whole.substr(0, 300), "notours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        if (!c.content.empty() || std::string(c.name) == "empty.mp4")
            std::ofstream(path, std::ios::binary) << c.content;
        TSourceInfo info;
        std::string error;
        EXPECT_FALSE(ProbeRecording(path, info, error));
        EXPECT_NE(error.find(c.name), std::string::npos) << error;
        if (std::string(c.says) != "notours") {
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        }
    }
}

TEST_F(ExportTest, GifHasItsPaletteSizeRateAndLoop) {
    const std::string src = Copy("h264.mp4");
    TSourceInfo info;
    std::string error;
    ASSERT_TRUE(ProbeRecording(src, info, error)) << error;
    struct Case {
        int maxWidth;
        int width, height;
    };
    for (const Case c : {Case{800, 320, 240}, Case{160, 160, 120}}) {
        SCOPED_TRACE(c.maxWidth);
        TGifSettings s;
        s.maxWidth = c.maxWidth;
        const TSpan span{30, 89}; // four seconds
        const std::string target = SiblingPath(src, "", ".gif");
        std::atomic<bool> cancel{false};
        const int64_t estimate = EstimateGifBytes(info, span, s, cancel);
        const TExportResult r = SaveGif(info, span, s, target, {}, cancel);
        ASSERT_EQ(r.status, TExportStatus::Done) << r.message;
        const std::string bytes = Bytes(target);
        EXPECT_EQ(bytes.substr(0, 6), "GIF89a");
        // Loops forever: the application extension with a count of 0.
        const size_t loop = bytes.find("NETSCAPE2.0");
        ASSERT_NE(loop, std::string::npos);
        EXPECT_EQ(bytes.substr(loop + 11, 5), std::string("\x03\x01\x00\x00\x00", 5));
        const TMediaInfo m = ReadMedia(target, c.width >= 256);
        ASSERT_TRUE(m.ok) << m.error;
        EXPECT_EQ(m.videoCodec, "gif");
        EXPECT_TRUE(m.audioCodec.empty());
        EXPECT_EQ(m.width, c.width);
        EXPECT_EQ(m.height, c.height);
        EXPECT_EQ(m.frames, 40); // 4 s at 10 fps
        EXPECT_EQ(GifFrameCount(info, span, s), 40);
        ASSERT_GT(estimate, 0);
        EXPECT_GT(estimate, static_cast<int64_t>(bytes.size()) / 2);
        EXPECT_LT(estimate, static_cast<int64_t>(bytes.size()) * 2);
        if (c.width < 256)
            continue;
        // The pictures are those of the span, taken at 10 of the 15 per second.
        ASSERT_EQ(m.numbers.size(), 40u);
        EXPECT_EQ(m.numbers.front(), 30);
        for (size_t i = 0; i < m.numbers.size(); ++i)
            EXPECT_NEAR(m.numbers[i], 30 + i * 1.5, 1.0) << i;
        // The colours of the first picture are those of the known pattern, within what a palette
        // of 256 colours can hold of its million (swapped or shifted channels give below 15 dB).
        EXPECT_GT(Psnr(m.firstFrame, PatternFrame(320, 240, 30)), 25.0);
    }
}

TEST_F(ExportTest, WebmIsVp9AndOpusOfTheSpanInStep) {
    const std::string src = Copy("mpeg4.mp4");
    TSourceInfo info;
    std::string error;
    ASSERT_TRUE(ProbeRecording(src, info, error)) << error;
    const TSpan span{20, 109}; // six seconds
    const std::string target = SiblingPath(src, "", ".webm");
    std::atomic<bool> cancel{false};
    const TExportResult r = SaveWebm(info, span, target, {}, cancel);
    ASSERT_EQ(r.status, TExportStatus::Done) << r.message;
    const TMediaInfo m = ReadMedia(target, true);
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.formatName, "matroska,webm");
    EXPECT_EQ(m.videoCodec, "vp9");
    EXPECT_EQ(m.audioCodec, "opus");
    EXPECT_EQ(m.width, 320);
    EXPECT_EQ(m.height, 240);
    ASSERT_EQ(m.numbers.size(), 90u);
    for (size_t i = 0; i < m.numbers.size(); ++i)
        ASSERT_EQ(m.numbers[i], 20 + static_cast<int>(i));
    EXPECT_NEAR(m.durationS, 6.0, 0.05);
    EXPECT_NEAR(m.audioEndS - m.firstAudioS, 6.0, 0.03);
    // Clicks at 1 s, 2 s ... of the original, 20/15 s before the span.
    const std::vector<double> clicks = ClicksFromPicture(m);
    ASSERT_EQ(clicks.size(), 6u);
    for (size_t i = 0; i < clicks.size(); ++i)
        EXPECT_NEAR(clicks[i], (i + 2) - 20.0 / kFps, 0.03) << i;
}

TEST_F(ExportTest, FrameReaderShowsTheFrameAskedFor) {
    const std::string src = Copy("h264.mp4");
    TSourceInfo info;
    std::string error;
    ASSERT_TRUE(ProbeRecording(src, info, error)) << error;
    TFrameReader reader;
    ASSERT_TRUE(reader.Open(info, error)) << error;
    TPicture p;
    // Forward a frame at a time, a jump back, a jump across a key frame, the last frame.
    for (int index : {5, 6, 7, 3, 160, 161, 120, 179, 0}) {
        ASSERT_TRUE(reader.Read(index, 640, 480, p)) << index;
        EXPECT_EQ(p.width, 320);
        EXPECT_EQ(PatternNumber(p.bgra, p.width, p.height), index);
    }
    ASSERT_TRUE(reader.Read(100, 160, 160, p));
    EXPECT_EQ(p.width, 160);
    EXPECT_EQ(p.height, 120);
    EXPECT_FALSE(reader.Read(info.FrameCount(), 160, 160, p));
}

} // namespace

namespace {

// Before the first test: the fake capture device, and only errors from the libraries.
class TExportSetUp : public TFakeInputSetUp {
public:
    void SetUp() override {
        av_log_set_level(AV_LOG_ERROR);
        TFakeInputSetUp::SetUp();
    }
};
const auto* const kSetUp = ::testing::AddGlobalTestEnvironment(new TExportSetUp);

} // namespace
