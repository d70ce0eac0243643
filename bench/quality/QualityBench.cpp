// Picture quality per bit of the recording formats. Writes two clips of synthetic screen content
// (y4m, 1280x720, 30 fps): a nearly still document with a blinking caret and a moving pointer,
// and a code editor that scrolls a line at a time beside a small video window. Each clip is
// encoded through the program's own encoder with the exact output options a recording builds,
// for each format at 500, 1000 and 2000 kbit/s, and with the ffmpeg command-line tool at
// 1000 kbit/s for comparison (with libx264 also at the faster presets a recording may step to,
// for the cost of each step). Prints kbit/s reached, PSNR and SSIM against the clip (the tool's
// psnr and ssim filters) and CPU milliseconds per frame.
//   kvc_quality_bench [WORK_FOLDER [SECONDS]]   (a WORK_FOLDER given keeps the last files)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <QCoreApplication>

#include "FFEncoder.h"
#include "RecordingTexts.h"
#include "ScreenClips.h"

extern "C" {
#include <libavutil/log.h>
}

extern char** environ;

namespace fs = std::filesystem;

namespace {

double cpuSeconds(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs a program (argument vector, no shell) with its stderr into `errPath`; its exit code.
int run(std::vector<std::string> args, const std::string& errPath) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct TScore {
    double psnr = 0, ssim = 0;
};

TScore Score(const std::string& encoded, const std::string& clip, const std::string& work) {
    const std::string log = work + "/score.txt";
    run({"ffmpeg", "-hide_banner", "-nostdin", "-i", encoded, "-i", clip, "-filter_complex",
         // Frame by frame: Matroska's millisecond timestamps (0.033 s) would pair a picture with
         // the clip's picture before it (0.0333 s).
         "[0:v]settb=1/30,setpts=N,split[a][b];[1:v]settb=1/30,setpts=N,split[c][d];[a][c]psnr;"
         "[b][d]ssim",
         "-f", "null", "-"},
        log);
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TScore s;
    std::smatch m;
    if (std::regex_search(text, m, std::regex("average:([0-9.]+|inf)")))
        s.psnr = m[1] == "inf" ? 99 : std::stod(m[1]);
    if (std::regex_search(text, m, std::regex("All:([0-9.]+)")))
        s.ssim = std::stod(m[1]);
    return s;
}

// Encodes the clip through the program's encoder; false with the reason printed.
bool EncodeOurs(const std::string& clip, const std::string& out, const std::string& options) {
    TFFEncoder enc;
    bool ended = false;
    std::string failure;
    enc.OnTerminate = [&](QObject*, const TTerminateInfo& t) {
        if (t.Exception)
            failure = t.ExceptionMsg;
        if (t.TaskIndex < 0)
            ended = true;
    };
    TInputOptions in;
    TOutputOptions oo;
    oo.Options = options;
    const int task = enc.AddTask(clip, in);
    if (task < 0 || enc.SetOutput(task, out, oo) < 0 || !enc.Start(1)) {
        std::printf("  failed: %s\n", enc.LastErrMsg().c_str());
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    enc.Stop(true);
    if (!failure.empty())
        std::printf("  failed: %s\n", failure.c_str());
    return ended && failure.empty();
}

void Row(const std::string& name, int target, const std::string& out, double cpu, int frames,
         double secs, const std::string& clip, const std::string& work) {
    const TScore s = Score(out, clip, work);
    const double kbits = fs::file_size(out) * 8.0 / secs / 1000.0;
    std::printf("  %-34s %6d %8.0f %8.2f %8.4f %10.2f\n", name.c_str(), target, kbits, s.psnr,
                s.ssim, 1000.0 * cpu / frames);
    std::fflush(stdout);
}

// The option texts a recording of the whole clip builds, video only.
TRecordingTexts textsFor(int format, int kbits) {
    TRecorderOptions o;
    o.RecWidth = W;
    o.RecHeight = H;
    o.RecordVideo = true;
    o.Video_Frames = QString::number(FPS);
    o.Video_Bitrate = QString::number(kbits);
    o.Video_Format = format;
    return BuildRecordingTexts(o, 0, false);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    const std::string work =
        argc > 1 ? argv[1] : (fs::temp_directory_path() / "kvc-quality").string();
    const int secs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const int frames = secs * FPS;
    fs::create_directories(work);
    struct TClip {
        const char* name;
        void (*draw)(TPicture&, int);
    };
    const TClip clips[] = {{"nearly still document", StillFrame},
                           {"scrolling editor beside a video", EditorFrame}};
    for (const TClip& c : clips) {
        const std::string clip = work + "/clip.y4m";
        WriteClip(clip, frames, c.draw);
        std::printf("== %s (%dx%d, %d fps, %d s) ==\n", c.name, W, H, FPS, secs);
        std::printf("  %-34s %6s %8s %8s %8s %10s\n", "encoder", "target", "kbit/s", "PSNR dB",
                    "SSIM", "CPU ms/frm");
        // The tool with its defaults, and MPEG-4 with a 300-frame key interval.
        const std::vector<std::pair<std::string, std::vector<std::string>>> tool = {
            {"ffmpeg mpeg4", {"-c:v", "mpeg4", "-b:v", "1000k"}},
            {"ffmpeg mpeg4 -g 300", {"-c:v", "mpeg4", "-b:v", "1000k", "-g", "300"}},
            {"ffmpeg libx264 veryfast",
             {"-c:v", "libx264", "-preset", "veryfast", "-b:v", "1000k"}},
            // What a recording's H.264 steps to when libx264 does not keep up at veryfast (the
            // stepped encoder has no B-frames), beside veryfast, all with the recording's
            // bitrate limits: the cost of each step.
            {"ffmpeg x264 veryfast vbv",
             {"-c:v", "libx264", "-preset", "veryfast", "-b:v", "1000k", "-maxrate", "2000k",
              "-bufsize", "2000k"}},
            {"ffmpeg x264 superfast vbv",
             {"-c:v", "libx264", "-preset", "superfast", "-b:v", "1000k", "-maxrate", "2000k",
              "-bufsize", "2000k"}},
            {"ffmpeg x264 superfast -bf 0 vbv",
             {"-c:v", "libx264", "-preset", "superfast", "-bf", "0", "-b:v", "1000k", "-maxrate",
              "2000k", "-bufsize", "2000k"}},
            {"ffmpeg x264 ultrafast vbv",
             {"-c:v", "libx264", "-preset", "ultrafast", "-b:v", "1000k", "-maxrate", "2000k",
              "-bufsize", "2000k"}},
        };
        for (const auto& [name, opts] : tool) {
            const std::string out = work + "/tool.mp4";
            std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin",
                                             "-y",     "-i",           clip};
            args.insert(args.end(), opts.begin(), opts.end());
            args.push_back(out);
            const double before = cpuSeconds(RUSAGE_CHILDREN);
            if (run(args, work + "/tool.txt") != 0) {
                std::printf("  %s failed (see %s/tool.txt)\n", name.c_str(), work.c_str());
                continue;
            }
            Row(name, 1000, out, cpuSeconds(RUSAGE_CHILDREN) - before, frames, secs, clip, work);
        }
        const auto& formats = RecordingFormats();
        for (int f = 0; f < static_cast<int>(formats.size()); ++f) {
            if (formats[static_cast<std::size_t>(f)].hardware && !HardwareVideoAvailable())
                continue;
            for (int kbits : {500, 1000, 2000}) {
                const TRecordingTexts t = textsFor(f, kbits);
                const std::string out =
                    work + "/ours" + formats[static_cast<std::size_t>(f)].extension.toStdString();
                const double before = cpuSeconds(RUSAGE_SELF);
                if (!EncodeOurs(clip, out, t.OutputOptions.toStdString()))
                    continue;
                const double cpu = cpuSeconds(RUSAGE_SELF) - before;
                Row("ours " + formats[static_cast<std::size_t>(f)].name.toStdString(), kbits, out,
                    cpu, frames, secs, clip, work);
            }
        }
    }
    std::printf("options of ours (1000 kbit/s, 30 fps):\n");
    for (int f = 0; f < static_cast<int>(RecordingFormats().size()); ++f) {
        std::printf("  %s\n", textsFor(f, 1000).OutputOptions.toStdString().c_str());
    }
    if (argc <= 1)
        fs::remove_all(work); // a folder given is kept, with the last files in it
    return 0;
}
